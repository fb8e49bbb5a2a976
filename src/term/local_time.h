// The local wall-clock time for stamps and the log header. Internal to ui.
#pragma once

namespace term::detail {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

// Now, in the local time zone.
LocalTime Now();

}  // namespace term::detail
