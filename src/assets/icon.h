// The program icon drawn from its geometry (assets/iconart.h): the page's SVG
// and PNG files of any size for menus and shortcuts.
#pragma once

#include <string>

#include "assets/iconart.h"

namespace assets {

// The page's icon.svg: the small scene in a view box of 0 0 1024 1024,
// labelled with the product word.
std::string IconSVG();

// The page's site mark, mark.svg: the same shapes as IconSVG on a circle of
// radius 512 in place of the rounded square.
std::string MarkSVG();

// A square PNG (8-bit RGBA, transparent outside the plate) of `size` pixels
// a side, drawn from the given scene with smoothed edges. `size` is
// clamped to 1..1024. Empty only when zlib cannot compress it (no memory).
std::string IconPNG(int size, iconart::Style style = iconart::Style::kFull);

}  // namespace assets
