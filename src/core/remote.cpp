#include "core/remote.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

namespace core {
namespace {

unsigned char Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// -1, 0, 1 as a < b, a == b, a > b, comparing the ASCII lower case bytes.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = Lower(static_cast<unsigned char>(a[i]));
    const unsigned char cb = Lower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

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
