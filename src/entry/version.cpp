#include "entry/version.h"

namespace entry {

std::string BuildText(std::string_view version, std::string_view hotfix) {
  std::string out(version);
  if (!hotfix.empty() && hotfix != "0") {
    out += '.';
    out += hotfix;
  }
  return out;
}

}  // namespace entry
