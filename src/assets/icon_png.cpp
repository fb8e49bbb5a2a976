// The icon as a PNG, drawn in code: each pixel is the average of a grid of
// samples, each painted in the order of the SVG (plate, screen outlines,
// stands, the pointer's margin, the pointer).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/icon.h"

namespace assets {

namespace {

using iconart::Pt;
using iconart::Rect;

constexpr double kUnits = 1024;
// Samples along each side of a pixel.
constexpr int kGrid = 4;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kTop{0xE2, 0x84, 0x5F};
constexpr Rgb kBottom{0xC1, 0x5F, 0x3C};
constexpr Rgb kWhite{0xFA, 0xF9, 0xF5};

// The plate's vertical gradient, from y 64 to y 960.
Rgb copper(double y) {
  const double t = std::clamp((y - 64) / 896, 0.0, 1.0);
  return {kTop.r + (kBottom.r - kTop.r) * t, kTop.g + (kBottom.g - kTop.g) * t, kTop.b + (kBottom.b - kTop.b) * t};
}

// Signed distance from a rounded rectangle's outline: negative inside.
double rectDistance(const Rect& r, double x, double y) {
  const double qx = std::abs(x - (r.x + r.w / 2)) - (r.w / 2 - r.r);
  const double qy = std::abs(y - (r.y + r.h / 2)) - (r.h / 2 - r.r);
  return std::sqrt(std::max(qx, 0.0) * std::max(qx, 0.0) + std::max(qy, 0.0) * std::max(qy, 0.0)) +
         std::min(std::max(qx, qy), 0.0) - r.r;
}

double segmentDistance(const Pt& a, const Pt& b, double x, double y) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  const double t = len2 == 0 ? 0 : std::clamp(((x - a.x) * dx + (y - a.y) * dy) / len2, 0.0, 1.0);
  const double ex = x - (a.x + t * dx), ey = y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// Even-odd rule, as a simple polygon is filled.
bool inside(const std::vector<Pt>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt& a = poly[i];
    const Pt& b = poly[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Within the hull or at most `ring` from its outline: the hull stroked with
// round joins.
bool inMargin(const std::vector<Pt>& hull, double ring, double x, double y) {
  if (hull.size() < 2) return false;
  if (hull.size() >= 3 && inside(hull, x, y)) return true;
  for (size_t i = 0, j = hull.size() - 1; i < hull.size(); j = i++) {
    if (segmentDistance(hull[j], hull[i], x, y) <= ring) return true;
  }
  return false;
}

// The box round a list of points, widened by `margin`.
struct Box {
  double x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool Has(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

Box boxOf(const std::vector<Pt>& pts, double margin) {
  if (pts.empty()) return {};
  Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (const Pt& p : pts) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  }
  return {b.x0 - margin, b.y0 - margin, b.x1 + margin, b.y1 + margin};
}

// A scene with the boxes that spare most samples the pointer's tests.
struct Painter {
  const iconart::Scene& s;
  Box hull_box = boxOf(s.hull, s.ring);
  Box cursor_box = boxOf(s.cursor, 0);

  // The colour at one point; false where nothing is drawn (transparent).
  bool Paint(double x, double y, Rgb& out) const {
    if (rectDistance(s.plate, x, y) > 0) return false;
    out = copper(y);
    for (const Rect& r : s.screens) {
      if (std::abs(rectDistance(r, x, y)) <= s.stroke / 2) out = kWhite;
    }
    for (const Rect& r : s.stands) {
      if (rectDistance(r, x, y) <= 0) out = kWhite;
    }
    if (hull_box.Has(x, y) && inMargin(s.hull, s.ring, x, y)) out = copper(y);
    if (cursor_box.Has(x, y) && s.cursor.size() >= 3 && inside(s.cursor, x, y)) out = kWhite;
    return true;
  }
};

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string IconPNG(int size, iconart::Style style) {
  size = std::clamp(size, 1, 1024);
  const Painter painter{iconart::Scenes(style)};
  const double unit = kUnits / size;
  const auto n = static_cast<size_t>(size);

  // Scan lines, each led by its filter byte (0: none).
  std::string raw;
  raw.reserve(n * (1 + 4 * n));
  for (size_t py = 0; py < n; ++py) {
    raw.push_back(0);
    for (size_t px = 0; px < n; ++px) {
      double r = 0, g = 0, b = 0;
      int hits = 0;
      for (int sy = 0; sy < kGrid; ++sy) {
        for (int sx = 0; sx < kGrid; ++sx) {
          const double x = (static_cast<double>(px) + (sx + 0.5) / kGrid) * unit;
          const double y = (static_cast<double>(py) + (sy + 0.5) / kGrid) * unit;
          Rgb c{};
          if (!painter.Paint(x, y, c)) continue;
          r += c.r;
          g += c.g;
          b += c.b;
          ++hits;
        }
      }
      // Colours are averaged over the covered samples only (straight alpha).
      const auto channel = [&](double sum) { return static_cast<char>(hits == 0 ? 0 : std::lround(sum / hits)); };
      raw.push_back(channel(r));
      raw.push_back(channel(g));
      raw.push_back(channel(b));
      raw.push_back(static_cast<char>(std::lround(255.0 * hits / (kGrid * kGrid))));
    }
  }

  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK) {
    return {};
  }
  packed.resize(packed_size);

  std::string ihdr;
  put32(ihdr, static_cast<uint32_t>(size));
  put32(ihdr, static_cast<uint32_t>(size));
  // 8 bits a channel, RGBA, deflate, no filter set, no interlace.
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace assets
