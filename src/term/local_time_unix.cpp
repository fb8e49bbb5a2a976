#include <ctime>

#include "term/local_time.h"

namespace term::detail {

LocalTime Now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  if (::localtime_r(&now, &tm) == nullptr) return LocalTime{1970, 1, 1, 0, 0, 0};
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace term::detail
