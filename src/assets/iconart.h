// The program icon's geometry: two screens side by side on a rounded copper
// square with a white pointer between them, in a square of 1024 by 1024
// units (origin at the top-left corner, y downwards). The large scene is for
// big icon files, the small one for the page's icon and small sizes; the
// page's site mark draws the small scene's shapes on a circle instead of the
// rounded square. Every icon file is drawn from this table.
#pragma once

#include <vector>

namespace assets::iconart {

enum class Style {
  kFull = 0,
  kSmall = 1,
  // The site mark: the small scene on a circle of radius 512 round the
  // square's centre, given as a plate whose corner radius is half its side.
  kMark = 2,
};

// A rectangle with rounded corners of radius r; a square whose r is half its
// side is a circle.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0, r = 0;
};

struct Pt {
  double x = 0, y = 0;
  friend bool operator==(const Pt&, const Pt&) = default;
};

struct Scene {
  Rect plate;                 // the background square
  std::vector<Rect> screens;  // outlined, not filled
  double stroke = 0;          // the screens' outline width
  std::vector<Rect> stands;   // the monitor stands, filled
  std::vector<Pt> cursor;     // the pointer polygon in drawing order
  double ring = 0;            // half the width of the margin round the pointer
  std::vector<Pt> hull;       // the convex hull of `cursor`
};

// The scene of a style. The table is made on first use and never changes.
const Scene& Scenes(Style style);

// The convex hull of `points` by the monotone chain: it starts at the point
// with the smallest x (smallest y among equals) and lists each corner once,
// clockwise with y downwards; points on a straight edge are left out. One
// point gives an empty hull, two different points give both.
std::vector<Pt> ConvexHull(const std::vector<Pt>& points);

}  // namespace assets::iconart
