#include "core/remote.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "base/utf8.h"
#include "geom/lower_case.h"

namespace core {

int CompareFolded(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const base::utf8::Decoded da = base::utf8::Decode(a);
    const base::utf8::Decoded db = base::utf8::Decode(b);
    const char32_t ca = geom::SimpleLower(da.rune);
    const char32_t cb = geom::SimpleLower(db.rune);
    if (ca != cb) return ca < cb ? -1 : 1;
    a.remove_prefix(da.size);
    b.remove_prefix(db.size);
  }
  if (a.empty() && b.empty()) return 0;
  return a.empty() ? -1 : 1;
}

Remote::Remote(RemoteOptions o)
    : id_(std::move(o.id)),
      name_(std::move(o.name)),
      side_(o.side),
      align_(o.align),
      desk_(o.desk.Valid()),
      accept_(o.accept_input),
      auto_(o.auto_side),
      blocked_(o.blocked),
      drag_(o.drag),
      drag_out_(o.drag_out),
      map_key_(std::move(o.map_key)),
      sink_(std::move(o.sink)),
      kill_(std::move(o.kill)) {}

bool Remote::PeerBusy(std::int64_t now_unix, base::Duration hold) const {
  const std::int64_t in = PeerIn();
  if (in <= 0 || now_unix < 0) return false;  // none, or nonsense
  const std::int64_t hold_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(hold).count();
  // Wall-clock times: the link reader may stamp a time a little after ours,
  // and the clock may be stepped back. Only an age within the hold either way
  // counts, so a stepped clock cannot keep the peer busy for longer.
  if (now_unix >= in) return now_unix - in < hold_ns;
  return in - now_unix < hold_ns;
}

bool Remote::InPart(double f) const {
  if (parts_ <= 1) return true;
  const double scaled = f * static_cast<double>(parts_);
  int idx = parts_ - 1;
  if (std::isfinite(scaled) && scaled < static_cast<double>(parts_ - 1)) {
    idx = scaled <= 0 ? 0 : static_cast<int>(scaled);
  }
  return idx == part_;
}

double Remote::FromLocal(double f) const {
  if (parts_ <= 1) return f;
  return std::clamp(f * static_cast<double>(parts_) - static_cast<double>(part_), 0.0, 1.0);
}

double Remote::ToLocal(double f) const {
  if (parts_ <= 1) return f;
  return (std::clamp(f, 0.0, 1.0) + static_cast<double>(part_)) / static_cast<double>(parts_);
}

bool NameLess(const Remote& a, const Remote& b) {
  const int c = CompareFolded(a.Name(), b.Name());
  if (c != 0) return c < 0;
  return a.ID() < b.ID();
}

}  // namespace core
