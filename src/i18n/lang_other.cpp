// The system's language preferences on Linux and other Unix systems: the
// standard locale variables of the environment.
#include <cstdlib>

#include "i18n/i18n.h"

namespace i18n {

std::vector<std::string> osLangs() {
  std::vector<std::string> langs;
  const char* language = std::getenv("LANGUAGE");
  if (language != nullptr && *language != '\0') {
    // Empty parts are kept: the matcher skips them, and the list stays
    // exactly what the user wrote.
    std::string_view rest(language);
    while (true) {
      size_t colon = rest.find(':');
      langs.emplace_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') langs.emplace_back(value);
  }
  return langs;
}

}  // namespace i18n
