// The icon files: the SVG's shapes and the PNG decoded back to pixels.
#include "assets/icon.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/files.h"

namespace assets {
namespace {

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::string error;  // empty when decoded

  std::array<int, 4> At(uint32_t x, uint32_t y) const {
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
  }
};

Image failed(std::string why) {
  Image img;
  img.error = std::move(why);
  return img;
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Decodes an 8-bit RGBA PNG without interlace whose lines use no filter (the
// encoder's choice), checking every chunk's CRC on the way.
Image decode(const std::string& png) {
  Image img;
  if (png.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return failed("signature");
  std::string idat;
  bool ended = false;
  for (size_t at = 8; at < png.size() && !ended;) {
    if (at + 12 > png.size()) return failed("truncated chunk");
    const uint32_t len = be32(png, at);
    if (at + 12 + len > png.size()) return failed("chunk length");
    const std::string type = png.substr(at + 4, 4);
    const std::string body = png.substr(at + 4, 4 + len);
    if (crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()) != be32(png, at + 8 + len)) {
      return failed("crc of " + type);
    }
    const std::string data = body.substr(4);
    if (type == "IHDR") {
      if (len != 13) return failed("IHDR length");
      img.width = be32(data, 0);
      img.height = be32(data, 4);
      if (data.substr(8) != std::string("\x08\x06\x00\x00\x00", 5)) return failed("not 8-bit RGBA");
    } else if (type == "IDAT") {
      idat += data;
    } else if (type == "IEND") {
      ended = true;
      if (at + 12 + len != png.size()) return failed("bytes after IEND");
    }
    at += 12 + len;
  }
  if (!ended) return failed("no IEND");
  const size_t stride = 1 + static_cast<size_t>(img.width) * 4;
  std::vector<uint8_t> raw(stride * img.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK ||
      raw_size != raw.size()) {
    return failed("inflate");
  }
  for (uint32_t y = 0; y < img.height; ++y) {
    if (raw[y * stride] != 0) return failed("filtered line");
    img.rgba.insert(img.rgba.end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
  }
  return img;
}

// The plate's colour at a height in icon units.
std::array<int, 4> copper(double y) {
  const double t = (y - 64) / 896;
  return {static_cast<int>(std::lround(0xE2 + (0xC1 - 0xE2) * t)),
          static_cast<int>(std::lround(0x84 + (0x5F - 0x84) * t)),
          static_cast<int>(std::lround(0x5F + (0x3C - 0x5F) * t)), 255};
}
const std::array<int, 4> kWhite{0xFA, 0xF9, 0xF5, 255};
const std::array<int, 4> kClear{0, 0, 0, 0};

::testing::AssertionResult near(const std::array<int, 4>& got, const std::array<int, 4>& want) {
  for (size_t i = 0; i < 4; ++i) {
    if (std::abs(got[i] - want[i]) > 2) {
      return ::testing::AssertionFailure() << "got " << got[0] << "," << got[1] << "," << got[2] << "," << got[3]
                                           << " want " << want[0] << "," << want[1] << "," << want[2] << "," << want[3];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(IconPNG, DecodesToTheSceneAtItsSize) {
  // At 256 pixels one pixel is four icon units.
  const Image img = decode(IconPNG(256));
  ASSERT_EQ(img.error, "");
  ASSERT_EQ(img.width, 256u);
  ASSERT_EQ(img.height, 256u);
  struct Case {
    const char* name;
    uint32_t x, y;
    std::array<int, 4> want;
  };
  const std::vector<Case> cases = {
      {"outside the plate", 0, 0, kClear},
      {"the plate above the screens", 128, 40, copper(162)},
      {"the left screen's outline", 37, 124, kWhite},
      {"inside the left screen", 75, 124, copper(498)},
      {"a stand", 77, 167, kWhite},
      {"the pointer", 107, 112, kWhite},
      {"the pointer's margin over the screen's outline", 101, 95, copper(382)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(near(img.At(c.x, c.y), c.want));
  }
  // The plate's rounded corner is smoothed: some pixels are partly covered.
  bool partial = false;
  for (uint32_t i = 0; i < 64; ++i) {
    const int a = img.At(i, i)[3];
    partial = partial || (a > 0 && a < 255);
  }
  EXPECT_TRUE(partial);
}

TEST(IconPNG, SmallSceneAndSizes) {
  const Image small = decode(IconPNG(64, iconart::Style::kSmall));
  ASSERT_EQ(small.error, "");
  ASSERT_EQ(small.width, 64u);
  // At 16 units a pixel: (3, 50) lies on the small plate, which reaches
  // nearer the border than the large one.
  EXPECT_TRUE(near(small.At(3, 50), copper(50 * 16 + 8)));
  EXPECT_TRUE(near(small.At(0, 0), kClear));
  EXPECT_TRUE(near(decode(IconPNG(64)).At(3, 50), kClear));
  // Sizes below one pixel are raised to one.
  const Image tiny = decode(IconPNG(0, iconart::Style::kSmall));
  ASSERT_EQ(tiny.error, "");
  EXPECT_EQ(tiny.width, 1u);
  EXPECT_EQ(tiny.At(0, 0)[3], 255);
}

uint32_t le(const std::string& s, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The Windows icon file, read as Windows reads it (the directory, then each
// image where its entry points): every size is a PNG of the drawing at that
// size, the small sizes the page icon's own scene (a blue square with an
// arrow, or any drawing but this one, fails here).
TEST(IconICO, HoldsThePageIconsDrawingAtEverySize) {
  const std::string ico = IconICO();
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);
  ASSERT_EQ(le(ico, 4, 2), kIconFileSizes.size());
  ASSERT_GE(ico.size(), 6 + 16 * kIconFileSizes.size());
  for (size_t i = 0; i < kIconFileSizes.size(); ++i) {
    const int size = kIconFileSizes[i];
    SCOPED_TRACE(size);
    const size_t entry = 6 + 16 * i;
    EXPECT_EQ(le(ico, entry, 1), size >= 256 ? 0u : static_cast<uint32_t>(size));
    EXPECT_EQ(le(ico, entry + 1, 1), size >= 256 ? 0u : static_cast<uint32_t>(size));
    EXPECT_EQ(le(ico, entry + 4, 2), 1u);
    EXPECT_EQ(le(ico, entry + 6, 2), 32u);
    const uint32_t bytes = le(ico, entry + 8, 4);
    const uint32_t offset = le(ico, entry + 12, 4);
    ASSERT_LE(static_cast<size_t>(offset) + bytes, ico.size());
    const std::string png = ico.substr(offset, bytes);
    const iconart::Style style = size <= 48 ? iconart::Style::kSmall : iconart::Style::kFull;
    EXPECT_EQ(IconFileStyle(size), style);
    EXPECT_EQ(png, IconPNG(size, style));
    const Image img = decode(png);
    ASSERT_EQ(img.error, "");
    EXPECT_EQ(img.width, static_cast<uint32_t>(size));
    EXPECT_EQ(img.height, static_cast<uint32_t>(size));
  }
  // At 32 pixels (32 units a pixel) the small scene's copper plate, white
  // screen outline and white pointer, as the page's icon.svg draws them.
  const Image img = decode(IconPNG(32, iconart::Style::kSmall));
  ASSERT_EQ(img.error, "");
  EXPECT_TRUE(near(img.At(16, 4), copper(4 * 32 + 16)));
  EXPECT_TRUE(near(img.At(5, 14), kWhite));
  EXPECT_TRUE(near(img.At(13, 14), kWhite));
}

TEST(IconSVG, DrawsTheSmallScene) {
  const std::string svg = IconSVG();
  EXPECT_NE(svg.find("viewBox=\"0 0 1024 1024\""), std::string::npos);
  EXPECT_NE(svg.find("aria-label=\"KestrelPass\""), std::string::npos);
  EXPECT_NE(svg.find("<rect x=\"32\" y=\"32\" width=\"960\" height=\"960\" rx=\"220\" fill=\"url(#copper)\"/>"),
            std::string::npos);
  EXPECT_NE(svg.find("rx=\"52\" fill=\"none\" stroke=\"#FAF9F5\" stroke-width=\"84\""), std::string::npos);
  // The margin's outline visits the hull's corners in the table's order.
  EXPECT_NE(svg.find("<path d=\"M390 320 L635 558 L584 677 L526 704 L390 660 Z\" fill=\"url(#copper)\" "
                     "stroke=\"url(#copper)\" stroke-width=\"60\" stroke-linejoin=\"round\"/>"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find("<path d=\"M390 320 L390 660 L472 582 L526 704 L584 677 L529 558 L635 558 Z\" "
                     "fill=\"#FAF9F5\"/>"),
            std::string::npos);
}

// The mark's SVG is the icon's with the circle in place of the rounded
// square, and the page's files serve it beside the icon.
TEST(IconSVG, TheMarkIsTheIconOnACircle) {
  std::string want = IconSVG();
  const std::string plate = "<rect x=\"32\" y=\"32\" width=\"960\" height=\"960\" rx=\"220\" fill=\"url(#copper)\"/>";
  ASSERT_NE(want.find(plate), std::string::npos);
  want.replace(want.find(plate), plate.size(), "<circle cx=\"512\" cy=\"512\" r=\"512\" fill=\"url(#copper)\"/>");
  EXPECT_EQ(MarkSVG(), want);
  EXPECT_EQ(File("mark.svg"), std::optional<std::string_view>(MarkSVG()));
  EXPECT_EQ(File("icon.svg"), std::optional<std::string_view>(IconSVG()));
}

TEST(IconPNG, TheMarkFillsTheCircleAndNothingBeyond) {
  // At 256 pixels one pixel is four icon units.
  const Image mark = decode(IconPNG(256, iconart::Style::kMark));
  const Image small = decode(IconPNG(256, iconart::Style::kSmall));
  ASSERT_EQ(mark.error, "");
  ASSERT_EQ(small.error, "");
  struct Case {
    const char* name;
    uint32_t x, y;
    std::array<int, 4> mark, small;
  };
  const std::vector<Case> cases = {
      // Near the top edge's middle: inside the circle, above the square.
      {"top middle", 128, 2, copper(64), kClear},
      // Towards a corner: inside the rounded square, outside the circle.
      {"corner", 27, 27, kClear, copper(110)},
      {"square corner", 0, 0, kClear, kClear},
      {"the left screen's outline", 37, 124, kWhite, kWhite},
      {"the pointer", 107, 112, kWhite, kWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(near(mark.At(c.x, c.y), c.mark));
    EXPECT_TRUE(near(small.At(c.x, c.y), c.small));
  }
  // A circle: the coverage along each edge is the same from all four sides.
  for (uint32_t i = 0; i < 256; i += 5) {
    const int a = mark.At(i, 0)[3];
    EXPECT_EQ(mark.At(0, i)[3], a) << i;
    EXPECT_EQ(mark.At(255 - i, 255)[3], a) << i;
    EXPECT_EQ(mark.At(255, 255 - i)[3], a) << i;
  }
}

}  // namespace
}  // namespace assets
