// Agreement on sides: each node keeps, per peer name, where that peer lies,
// when that was decided and whether the user chose it; two linked nodes
// reconcile their views so that each sees the other on the opposite side.
#include <array>

#include "app/settings/node_settings.h"
#include "app/settings/texts.h"
#include "geom/place.h"

namespace app::settings {

namespace {

// The order in which an unused side is taken when nothing is known.
constexpr std::array<geom::Side, 4> kSideOrder{geom::Right, geom::Left, geom::Top, geom::Bottom};

}  // namespace

std::pair<geom::Place, bool> NodeSettings::ReconcileSide(const std::string& peer_name, const std::string& peer_id,
                                                         const std::string& their_text, int64_t their_time) {
  geom::Place result{};
  bool changed = false;
  const int64_t now = UnixNow();
  auto saved = cfg_->Update([&](config::Config& c) {
    geom::ParsedPlace mine{};
    int64_t my_time = 0;
    if (auto it = c.layout.find(peer_name); it != c.layout.end()) mine = geom::ParsePlace(it->second);
    if (auto it = c.layout_time.find(peer_name); it != c.layout_time.end()) my_time = it->second;
    const geom::ParsedPlace theirs = geom::ParsePlace(their_text);
    // A place with no single side (a set of sides from a peer) is no view.
    if (mine.ok && mine.place.side.Opposite().IsNone()) mine.ok = false;
    const bool their_ok = theirs.ok && !theirs.place.side.Opposite().IsNone();

    auto adopt = [&] {
      const geom::Place p = theirs.place.Opposite();
      c.layout[peer_name] = p.String();
      c.layout_time[peer_name] = their_time;
      changed = !mine.ok || !(mine.place == p);
      result = p;
    };
    if (mine.ok && their_ok) {
      if (mine.place == theirs.place.Opposite()) {
        result = mine.place;
      } else if (my_time < their_time || (my_time == their_time && peer_id < id_)) {
        adopt();
      } else {
        result = mine.place;
      }
    } else if (mine.ok) {
      result = mine.place;
    } else if (their_ok) {
      adopt();
    } else {
      std::array<int, 4> used{};
      for (const auto& [other, text] : c.layout) {
        if (other == peer_name) continue;
        const geom::ParsedPlace p = geom::ParsePlace(text);
        if (!p.ok) continue;
        for (size_t i = 0; i < kSideOrder.size(); ++i) {
          if (p.place.side == kSideOrder[i]) ++used[i];
        }
      }
      size_t best = 0;
      for (size_t i = 1; i < used.size(); ++i) {
        if (used[i] < used[best]) best = i;
      }
      result = geom::Place{kSideOrder[best], geom::AlignCenter};
      c.layout[peer_name] = result.String();
      c.layout_time[peer_name] = now;
      changed = true;
    }
  });
  ReportSave(saved);
  return {result, changed};
}

}  // namespace app::settings
