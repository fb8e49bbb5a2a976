#include "i18n/numbers.h"

#include <algorithm>

#include "base/format.h"

namespace i18n {

std::string Seconds(int64_t n, const Lang& lang) {
  // The count of one is a text of its own: Korean has no plural, so the
  // translations could not tell "1 second" from "2 seconds" otherwise.
  if (n == 1) return std::string(lang.T("1초"));
  return lang.Tf("%d초", n);
}

std::string Minutes(int64_t n, const Lang& lang) {
  if (n == 1) return std::string(lang.T("1분"));
  return lang.Tf("%d분", n);
}

std::string Decimal(double value, int decimals, const Lang& lang) {
  std::string text = base::Sprintf("%.*f", decimals, value);
  const std::string& code = lang.Code();
  if (code == "de" || code == "fr" || code == "es" || code == "pt-br") std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

}  // namespace i18n
