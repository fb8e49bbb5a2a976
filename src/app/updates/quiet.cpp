#include "app/updates/quiet.h"

#include <chrono>

#include "app/settings/texts.h"

namespace app::updates {

// Each test takes its own lock and lets it go before the next one.
bool QuietFor(const QuietSources& s, base::Duration idle) {
  const int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count();
  const int64_t now = settings::UnixNow();
  if (s.ctrl.Remote()) return false;
  if (const int64_t last = s.ctrl.LastInput(); last != 0 && now - last < span) return false;
  if (s.idle_time) {
    const auto [idle_for, valid] = s.idle_time();
    if (valid && idle_for < idle) return false;
  }
  // An injection that never happened is long ago.
  if (const int64_t injected = s.last_inject.load(); injected != 0 && now - injected < span) return false;
  if (s.links.PeerActiveWithin(idle)) return false;
  return s.transfers.List().empty();
}

}  // namespace app::updates
