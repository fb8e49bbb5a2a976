// Basic queries and edge hits.
#include "geom/desktop.h"

#include "geom/wide.h"

namespace geom {

using detail::Clamp32;
using detail::P64;

Desktop Desktop::Valid() const {
  std::vector<Rect> out;
  out.reserve(rects_.size());
  for (const Rect& m : rects_) {
    if (!m.Empty()) out.push_back(m);
  }
  return Desktop(std::move(out));
}

bool Desktop::Contains(int64_t x, int64_t y) const { return detail::AnyContains(rects_, x, y); }

bool Desktop::Equal(const Desktop& other) const { return rects_ == other.rects_; }

Rect Desktop::Primary() const {
  for (const Rect& m : rects_) {
    if (m.Contains(0, 0)) return m;
  }
  for (const Rect& m : rects_) {
    if (!m.Empty()) return m;
  }
  return Rect{};
}

Rect Desktop::Bounds() const {
  const detail::Box b = detail::BoundsOf(rects_);
  if (b.empty) return Rect{};
  // x and y are left edges of real rects and so fit; the size may not.
  return Rect{Clamp32(b.x), Clamp32(b.y), Clamp32(b.right - b.x), Clamp32(b.bottom - b.y)};
}

Point Desktop::Nearest(int32_t x, int32_t y) const {
  const P64 p = detail::NearestOf(rects_, P64{x, y});
  return Point{Clamp32(p.x), Clamp32(p.y)};
}

Side Desktop::EdgeHits(int32_t x, int32_t y) const {
  if (detail::BoundsOf(rects_).empty) return None;
  P64 p{x, y};
  if (!Contains(p.x, p.y)) p = detail::NearestOf(rects_, p);
  Side hits;
  for (const Rect& m : rects_) {
    if (!m.Contains(p.x, p.y)) continue;
    if (p.x <= m.x && !Contains(int64_t{m.x} - 1, p.y)) hits |= Left;
    if (p.x >= detail::LastX(m) && !Contains(m.Right(), p.y)) hits |= Right;
    if (p.y <= m.y && !Contains(p.x, int64_t{m.y} - 1)) hits |= Top;
    if (p.y >= detail::LastY(m) && !Contains(p.x, m.Bottom())) hits |= Bottom;
  }
  return hits;
}

Side Desktop::FrameHits(int32_t x, int32_t y) const {
  const detail::Box b = detail::BoundsOf(rects_);
  if (b.empty) return None;
  Side hits;
  if (x <= b.x) hits |= Left;
  if (x >= detail::Last32(b.right - 1)) hits |= Right;
  if (y <= b.y) hits |= Top;
  if (y >= detail::Last32(b.bottom - 1)) hits |= Bottom;
  return hits;
}

}  // namespace geom
