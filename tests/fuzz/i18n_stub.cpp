// The fuzz build links no locale files: every text stays in its source
// language. Only the two calls the codec makes are provided.
#include "i18n/i18n.h"

namespace i18n {

std::string_view Lang::T(std::string_view ko) const { return ko; }

const Lang& Current() {
  static const Lang lang("ko");
  return lang;
}

}  // namespace i18n
