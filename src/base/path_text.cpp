#include "base/path_text.h"

#include <type_traits>

#include "base/utf8.h"

namespace base {

namespace {

using Native = std::filesystem::path::value_type;

// UTF-8 of the UTF-16 code units in `wide`; an unpaired surrogate is U+FFFD.
std::string utf8FromWide(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
      const auto next = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(wide[i + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        utf8::Append(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::Append(out, unit);  // A lone surrogate is not a valid rune: U+FFFD.
  }
  return out;
}

}  // namespace

std::wstring WideFromUTF8(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const utf8::Decoded d = utf8::Decode(utf8);
    utf8.remove_prefix(d.size);
    char32_t r = d.rune;
    if (r >= 0x10000) {
      r -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(r));
    }
  }
  return out;
}

std::filesystem::path PathFromUTF8(std::string_view utf8) {
  if constexpr (std::is_same_v<Native, char>) {
    return std::filesystem::path(std::string(utf8));
  } else {
    return std::filesystem::path(WideFromUTF8(utf8));
  }
}

std::string UTF8(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<Native, char>) {
    return path.string();
  } else {
    return utf8FromWide(path.wstring());
  }
}

}  // namespace base
