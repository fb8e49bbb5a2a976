// The program icon as a Windows icon file: PNG images of the same drawing
// as the page's icon, one per size that Windows asks for.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assets/icon.h"

namespace assets {

namespace {

void putLE16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void putLE32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

iconart::Style IconFileStyle(int size) {
  return size <= kIconFileSmallUpTo ? iconart::Style::kSmall : iconart::Style::kFull;
}

std::string IconICO() {
  std::vector<std::string> images;
  for (const int size : kIconFileSizes) images.push_back(IconPNG(size, IconFileStyle(size)));
  constexpr uint32_t kHeader = 6;
  constexpr uint32_t kEntry = 16;
  std::string out;
  putLE16(out, 0);  // reserved
  putLE16(out, 1);  // an icon
  putLE16(out, static_cast<uint16_t>(images.size()));
  uint32_t offset = kHeader + kEntry * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    const int size = kIconFileSizes[i];
    // 256 pixels are written as 0, as the one byte cannot hold them.
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(0);  // no palette
    out.push_back(0);  // reserved
    putLE16(out, 1);   // colour planes
    putLE16(out, 32);  // bits a pixel
    putLE32(out, static_cast<uint32_t>(images[i].size()));
    putLE32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const std::string& image : images) out += image;
  return out;
}

}  // namespace assets
