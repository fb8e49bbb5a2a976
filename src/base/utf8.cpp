#include "base/utf8.h"

#include "base/format.h"

namespace base::utf8 {
namespace {

constexpr bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether the whole of `s` is ASCII, which lets callers copy it unchanged.
bool AllAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Decoded Decode(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  const Decoded bad{kRuneError, 1};
  // The allowed range of the second byte narrows for E0, ED, F0 and F4 so that
  // overlong forms, surrogates and code points past U+10FFFF are rejected.
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (s.size() < need) return bad;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return bad;
  r = (r << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (!IsContinuation(b)) return bad;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need};
}

void Append(std::string& out, char32_t r) {
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

void AppendValid(std::string& out, std::string_view s) {
  if (AllAscii(s)) {
    out += s;
    return;
  }
  size_t i = 0;
  while (i < s.size()) {
    // Copy runs of valid text in one piece; only invalid bytes are rewritten.
    size_t start = i;
    Decoded d{0, 0};
    while (i < s.size()) {
      d = Decode(s.substr(i));
      if (d.rune == kRuneError && d.size == 1) break;
      i += d.size;
    }
    out.append(s.data() + start, i - start);
    if (i < s.size()) {
      Append(out, kRuneError);
      ++i;
    }
  }
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = Decode(s);
    if (d.rune == kRuneError || !IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // Find the start of the last code point: at most three continuation
    // bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = Decode(s.substr(start));
    if (d.size != s.size() - start || d.rune == kRuneError || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace base::utf8

namespace base {

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::AppendValid(out, text);
  return out;
}

size_t CodePoints(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) i += utf8::Decode(text.substr(i)).size;
  return n;
}

// Tab and newline go too: peer text shown on a terminal is a name or a short
// message that must stay on its own line and cannot move the cursor. Escape
// goes with the other C0 controls, which leaves the rest of an escape
// sequence as harmless printable text.
std::string StripControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::Decode(text.substr(i));
    const char32_t r = d.rune;
    if (r == utf8::kRuneError && d.size == 1) {
      utf8::Append(out, utf8::kRuneError);
    } else if (!(r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F))) {
      out.append(text.data() + i, d.size);
    }
    i += d.size;
  }
  return out;
}

std::string CutText(std::string_view text, size_t max_chars) {
  static constexpr std::string_view kEllipsis = "…";
  if (max_chars == 0) return {};
  size_t chars = 0;
  size_t keep = 0;  // bytes of the first max_chars - 1 characters
  for (size_t i = 0; i < text.size(); ++chars) {
    if (chars == max_chars - 1) keep = i;
    i += utf8::Decode(text.substr(i)).size;
    if (chars + 1 > max_chars) return std::string(text.substr(0, keep)) + std::string(kEllipsis);
  }
  return std::string(text);
}

std::string PeerText(std::string_view text) { return CutText(StripControl(text), kPeerTextChars); }

}  // namespace base
