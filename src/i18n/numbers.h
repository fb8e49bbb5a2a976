// Numbers in user texts as each language writes them: counts of seconds and
// minutes (a singular where the language has one) and decimal numbers with
// the language's decimal separator.
//
// Pure functions of their arguments and the language; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "i18n/i18n.h"

namespace i18n {

// A count of seconds: "1초" ("1 second", "1 Sekunde"), "%d초" ("55 seconds").
std::string Seconds(int64_t n, const Lang& lang = Current());
// A count of minutes: "1분" ("1 minute"), "%d분" ("10 minutes").
std::string Minutes(int64_t n, const Lang& lang = Current());
// `value` with `decimals` digits after the decimal separator of the
// language: "0.3" in English, Korean, Japanese and Chinese, "0,3" in German,
// French, Spanish and Portuguese.
std::string Decimal(double value, int decimals, const Lang& lang = Current());

}  // namespace i18n
