#include "base/quote.h"

#include "base/utf8.h"

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendHexDigits(std::string& out, uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t r, char quote, QuoteMode mode) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (mode == QuoteMode::kAscii) {
    if (r < 0x80 && utf8::IsPrint(r)) {
      out += static_cast<char>(r);
      return;
    }
  } else if (utf8::IsPrint(r)) {
    utf8::Append(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHexDigits(out, r, 2);
  } else if (!utf8::ValidRune(r) || r < 0x10000) {
    out += "\\u";
    AppendHexDigits(out, utf8::ValidRune(r) ? r : utf8::kRuneError, 4);
  } else {
    out += "\\U";
    AppendHexDigits(out, r, 8);
  }
}

}  // namespace

void AppendQuote(std::string& out, std::string_view text, QuoteMode mode) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::Decode(text.substr(i));
    if (d.rune == utf8::kRuneError && d.size == 1) {
      // An invalid byte is shown as itself so the reader sees what arrived.
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(text[i]), 2);
    } else {
      AppendEscapedRune(out, d.rune, '"', mode);
    }
    i += d.size;
  }
  out += '"';
}

std::string Quote(std::string_view text, QuoteMode mode) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuote(out, text, mode);
  return out;
}

void AppendQuoteRune(std::string& out, char32_t r, QuoteMode mode) {
  if (!utf8::ValidRune(r)) r = utf8::kRuneError;
  out += '\'';
  AppendEscapedRune(out, r, '\'', mode);
  out += '\'';
}

bool CanBackquote(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::Decode(text.substr(i));
    i += d.size;
    if (d.size > 1) {
      // A byte order mark is invisible, so it would hide inside back quotes.
      if (d.rune == 0xFEFF) return false;
      continue;
    }
    if (d.rune == utf8::kRuneError) return false;
    if ((d.rune < ' ' && d.rune != '\t') || d.rune == '`' || d.rune == 0x7F) return false;
  }
  return true;
}

}  // namespace base
