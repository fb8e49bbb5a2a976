// The program icon drawn from its geometry (assets/iconart.h): the page's SVG
// and PNG files of any size for menus and shortcuts, and the Windows icon
// file.
#pragma once

#include <array>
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

// The sizes of the Windows icon file, smallest first, and the largest that
// is drawn from the small scene (the large one's thin lines would blur
// away below it).
inline constexpr std::array<int, 10> kIconFileSizes = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};
inline constexpr int kIconFileSmallUpTo = 48;
// The scene the icon file draws at `size` pixels.
iconart::Style IconFileStyle(int size);

// The Windows icon file (.ico) of the program file, its windows and its
// tray icon: one PNG image per size of kIconFileSizes, drawn as IconPNG
// draws them. Made at build time (tools/make_icon.cpp).
std::string IconICO();

}  // namespace assets
