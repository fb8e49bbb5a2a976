#include "assets/iconart.h"

#include <cstddef>

namespace assets::iconart {

namespace {

struct Table {
  Scene full, small, mark;
};

Table makeTable() {
  Table t;
  t.full.plate = {64, 64, 896, 896, 200};
  t.full.screens = {{148, 380, 324, 230, 36}, {552, 380, 324, 230, 36}};
  t.full.stroke = 34;
  t.full.stands = {{262, 654, 96, 30, 15}, {666, 654, 96, 30, 15}};
  t.full.cursor = {{413, 340}, {413, 615}, {479, 552}, {523, 651}, {570, 629}, {526, 533}, {611, 533}};
  t.full.ring = 22;

  t.small.plate = {32, 32, 960, 960, 220};
  t.small.screens = {{150, 380, 302, 250, 52}, {572, 380, 302, 250, 52}};
  t.small.stroke = 84;
  t.small.cursor = {{390, 320}, {390, 660}, {472, 582}, {526, 704}, {584, 677}, {529, 558}, {635, 558}};
  t.small.ring = 30;

  t.full.hull = ConvexHull(t.full.cursor);
  t.small.hull = ConvexHull(t.small.cursor);

  t.mark = t.small;
  t.mark.plate = {0, 0, 1024, 1024, 512};
  return t;
}

// Positive when a, b, p turn one way, negative the other, zero on a line.
double cross(const Pt& a, const Pt& b, const Pt& p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

}  // namespace

const Scene& Scenes(Style style) {
  static const Table table = makeTable();
  switch (style) {
    case Style::kFull:
      return table.full;
    case Style::kMark:
      return table.mark;
    case Style::kSmall:
      break;
  }
  return table.small;
}

std::vector<Pt> ConvexHull(const std::vector<Pt>& points) {
  std::vector<Pt> sorted = points;
  // A stable insertion sort by x, then y: equal points keep their order.
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const Pt p = sorted[i];
    std::size_t j = i;
    while (j > 0 && (sorted[j - 1].x > p.x || (sorted[j - 1].x == p.x && sorted[j - 1].y > p.y))) {
      sorted[j] = sorted[j - 1];
      --j;
    }
    sorted[j] = p;
  }
  std::vector<Pt> hull;
  auto pass = [&](auto begin, auto end) {
    const std::size_t start = hull.size();
    for (auto it = begin; it != end; ++it) {
      while (hull.size() >= start + 2 && cross(hull[hull.size() - 2], hull.back(), *it) <= 0) hull.pop_back();
      hull.push_back(*it);
    }
    // The last point begins the other pass.
    if (!hull.empty()) hull.pop_back();
  };
  pass(sorted.begin(), sorted.end());
  pass(sorted.rbegin(), sorted.rend());
  return hull;
}

}  // namespace assets::iconart
