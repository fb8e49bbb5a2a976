#include <charconv>
#include <string>

#include "assets/icon.h"

namespace assets {

namespace {

using iconart::Pt;
using iconart::Rect;

// The shortest text that reads back as the same number ("64", "12.5").
std::string num(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string rect(const Rect& r, const std::string& paint) {
  return "<rect x=\"" + num(r.x) + "\" y=\"" + num(r.y) + "\" width=\"" + num(r.w) + "\" height=\"" + num(r.h) +
         "\" rx=\"" + num(r.r) + "\" " + paint + "/>\n";
}

std::string path(const std::vector<Pt>& pts) {
  std::string d;
  for (const Pt& p : pts) d += (d.empty() ? "M" : " L") + num(p.x) + " " + num(p.y);
  return d + " Z";
}

constexpr const char* kWhite = "#FAF9F5";

// The scene of `style` drawn out; a plate that is a circle is drawn as one.
std::string sceneSVG(iconart::Style style) {
  const iconart::Scene& s = iconart::Scenes(style);
  std::string out =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1024 1024\" role=\"img\" aria-label=\"KestrelPass\">\n"
      "<title>KestrelPass</title>\n"
      "<defs><linearGradient id=\"copper\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"64\" x2=\"0\" y2=\"960\">"
      "<stop offset=\"0\" stop-color=\"#E2845F\"/><stop offset=\"1\" stop-color=\"#C15F3C\"/>"
      "</linearGradient></defs>\n";
  const Rect& p = s.plate;
  if (p.w == p.h && 2 * p.r == p.w) {
    out += "<circle cx=\"" + num(p.x + p.r) + "\" cy=\"" + num(p.y + p.r) + "\" r=\"" + num(p.r) +
           "\" fill=\"url(#copper)\"/>\n";
  } else {
    out += rect(p, "fill=\"url(#copper)\"");
  }
  for (const Rect& r : s.screens) {
    out += rect(r, "fill=\"none\" stroke=\"" + std::string(kWhite) + "\" stroke-width=\"" + num(s.stroke) + "\"");
  }
  for (const Rect& r : s.stands) out += rect(r, "fill=\"" + std::string(kWhite) + "\"");
  // The hull, widened by the ring, gives the pointer a plate-coloured margin
  // where it crosses the screens' outlines.
  out += "<path d=\"" + path(s.hull) + "\" fill=\"url(#copper)\" stroke=\"url(#copper)\" stroke-width=\"" +
         num(2 * s.ring) + "\" stroke-linejoin=\"round\"/>\n";
  out += "<path d=\"" + path(s.cursor) + "\" fill=\"" + kWhite + "\"/>\n";
  out += "</svg>\n";
  return out;
}

}  // namespace

std::string IconSVG() { return sceneSVG(iconart::Style::kSmall); }

std::string MarkSVG() { return sceneSVG(iconart::Style::kMark); }

}  // namespace assets
