#include <cstdlib>

#include "i18n/catalog.h"
#include "i18n/i18n.h"

namespace i18n {

namespace {

Lang ChooseLang() {
  const char* forced = std::getenv("KESTRELPASS_LANG");
  if (forced != nullptr && *forced != '\0') return Match({forced});
  return Match(osLangs());
}

}  // namespace

const std::vector<std::string>& All() {
  static const std::vector<std::string>* const all =
      new std::vector<std::string>{"ko", "en", "ja", "zh-cn", "zh-tw", "de", "es", "fr", "pt-br"};
  return *all;
}

const Lang& Current() {
  // Chosen once from the environment; a changed environment takes effect at
  // the next start. Leaked so that late translations at exit stay safe.
  static const Lang* const current = new Lang(ChooseLang());
  return *current;
}

std::string_view Lang::T(std::string_view ko) const {
  if (code_ == "ko" || ko.empty()) return ko;
  return load().T(code_, ko);
}

std::map<std::string, std::string> Lang::Dict() const { return load().Dict(code_); }

std::string Lang::HTML() const {
  if (code_ == "pt-br") return "pt-BR";
  if (code_ == "zh-cn") return "zh-Hans";
  if (code_ == "zh-tw") return "zh-Hant";
  return code_;
}

}  // namespace i18n
