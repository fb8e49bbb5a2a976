// The layout check and the monitor rearrangement.
#include "geom/layout.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "geom/desktop.h"
#include "i18n/i18n.h"

namespace geom {

bool Touches(const Rect& a, const Rect& b) {
  if (a.Right() == b.x || a.x == b.Right()) {
    return std::min(a.Bottom(), b.Bottom()) - std::max<int64_t>(a.y, b.y) > 0;
  }
  if (a.Bottom() == b.y || a.y == b.Bottom()) {
    return std::min(a.Right(), b.Right()) - std::max<int64_t>(a.x, b.x) > 0;
  }
  return false;
}

bool Overlaps(const Rect& a, const Rect& b) {
  return a.x < b.Right() && b.x < a.Right() && a.y < b.Bottom() && b.y < a.Bottom();
}

base::Result<void> Desktop::CheckLayout() const {
  const std::vector<Rect>& rects = Valid().rects_;
  for (size_t i = 0; i < rects.size(); ++i) {
    for (size_t j = i + 1; j < rects.size(); ++j) {
      if (Overlaps(rects[i], rects[j])) {
        return base::Fail(base::Error(kErrOverlap, std::string(i18n::T("모니터가 서로 겹칩니다"))));
      }
    }
  }
  if (rects.empty()) return {};
  // Breadth-first from the first monitor over shared edges.
  std::vector<bool> seen(rects.size(), false);
  std::deque<size_t> queue{0};
  seen[0] = true;
  size_t visited = 1;
  while (!queue.empty()) {
    const size_t at = queue.front();
    queue.pop_front();
    for (size_t i = 0; i < rects.size(); ++i) {
      if (seen[i] || !Touches(rects[at], rects[i])) continue;
      seen[i] = true;
      ++visited;
      queue.push_back(i);
    }
  }
  if (visited != rects.size()) {
    return base::Fail(base::Error(kErrApart, std::string(i18n::T("모니터가 서로 붙어 있어야 합니다"))));
  }
  return {};
}

base::Result<Desktop> Desktop::Rearrange(const std::vector<MonitorMove>& moves) const {
  const Desktop valid = Valid();
  if (valid.Size() < 2) {
    return base::Fail(
        base::Error(kErrSingleMonitor, std::string(i18n::T("모니터가 하나뿐이라 위치를 바꿀 수 없습니다"))));
  }
  const Rect primary = valid.Primary();
  std::vector<Rect> result = valid.rects_;
  std::vector<bool> used(result.size(), false);
  for (const MonitorMove& move : moves) {
    size_t at = result.size();
    for (size_t i = 0; i < valid.rects_.size(); ++i) {
      if (!used[i] && valid.rects_[i] == move.from) {
        at = i;
        break;
      }
    }
    if (at == result.size()) {
      return base::Fail(
          base::Error(kErrLayoutChanged, std::string(i18n::T("모니터 구성이 바뀌었습니다. 다시 시도하세요"))));
    }
    used[at] = true;
    if (move.x == move.from.x && move.y == move.from.y) continue;
    if (move.from == primary) {
      return base::Fail(
          base::Error(kErrPrimaryMove, std::string(i18n::T("주 모니터는 옮길 수 없습니다. 보조 모니터를 옮기세요"))));
    }
    result[at] = Rect{move.x, move.y, move.from.w, move.from.h};
  }
  Desktop out(std::move(result));
  if (auto checked = out.CheckLayout(); !checked) return base::Fail(checked.error());
  return out;
}

}  // namespace geom
