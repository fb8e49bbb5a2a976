// A small text picture of the monitors for the console and the status output.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "geom/desktop.h"
#include "geom/wide.h"

namespace geom {
namespace {

// Requests beyond any terminal are drawn at this size, so that a careless
// caller cannot make the grid take unbounded memory.
constexpr int kMaxCols = 4096;
constexpr int kMaxRows = 2048;

constexpr int kMinBoxCols = 12;  // c1 - c0 of the narrowest box
constexpr int kMinBoxRows = 2;   // r1 - r0 of the flattest box

struct Box {
  int64_t c0, r0, c1, r1;
};

int64_t Cell(int64_t offset, double scale) { return static_cast<int64_t>(static_cast<double>(offset) * scale + 0.5); }

}  // namespace

std::vector<std::string> Desktop::Sketch(int max_cols, int max_rows) const {
  const Desktop valid = Valid();
  const detail::Box b = detail::BoundsOf(valid.rects_);
  if (b.empty || max_cols < 12 || max_rows < 3) return {};
  max_cols = std::min(max_cols, kMaxCols);
  max_rows = std::min(max_rows, kMaxRows);

  const double sx = static_cast<double>(max_cols - 1) / static_cast<double>(b.right - b.x);
  double sy = static_cast<double>(max_rows - 1) / static_cast<double>(b.bottom - b.y);
  // A character cell is about twice as high as it is wide.
  sy = std::min(sy, 0.5 * sx);

  std::vector<Box> boxes;
  boxes.reserve(valid.rects_.size());
  int64_t rows = 0;
  int64_t cols = 0;
  for (const Rect& m : valid.rects_) {
    Box box{Cell(m.x - b.x, sx), Cell(m.y - b.y, sy), Cell(m.Right() - b.x, sx), Cell(m.Bottom() - b.y, sy)};
    if (box.c1 - box.c0 < kMinBoxCols) box.c1 = box.c0 + kMinBoxCols;
    if (box.r1 - box.r0 < kMinBoxRows) box.r1 = box.r0 + kMinBoxRows;
    rows = std::max(rows, box.r1 + 1);
    cols = std::max(cols, box.c1 + 1);
    boxes.push_back(box);
  }

  std::vector<std::string> grid(static_cast<size_t>(rows), std::string(static_cast<size_t>(cols), ' '));
  const Rect primary = valid.Primary();
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& box = boxes[i];
    for (const int64_t r : {box.r0, box.r1}) {
      for (int64_t c = box.c0; c <= box.c1; ++c) {
        char& cell = grid[r][c];
        cell = (cell == '|' || cell == '+') ? '+' : '-';
      }
    }
    for (const int64_t c : {box.c0, box.c1}) {
      for (int64_t r = box.r0; r <= box.r1; ++r) {
        char& cell = grid[r][c];
        cell = (cell == '-' || cell == '+' || r == box.r0 || r == box.r1) ? '+' : '|';
      }
    }
    const Rect& m = valid.rects_[i];
    std::string label = std::to_string(m.w) + "x" + std::to_string(m.h);
    if (m == primary) label.insert(0, "*");
    const int64_t inner = box.c1 - box.c0 - 1;
    if (static_cast<int64_t>(label.size()) > inner) label.resize(static_cast<size_t>(inner));
    const int64_t start = box.c0 + 1 + (inner - static_cast<int64_t>(label.size())) / 2;
    grid[(box.r0 + box.r1) / 2].replace(static_cast<size_t>(start), label.size(), label);
  }
  for (std::string& line : grid) {
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return grid;
}

}  // namespace geom
