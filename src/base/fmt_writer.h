// The value formatting behind base::Sprintf: padding, numbers, floats and
// texts with Go's fmt rules. The format parser in format.cpp sets the flags
// for each verb and calls one of these; nothing here reads a format string.
//
// Not thread-safe; one writer lives for one formatting call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base::format_detail {

struct FmtFlags {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  // "%+v" and "%#v": the flags as given to a %v verb.
  bool plus_v = false;
  bool sharp_v = false;
  bool wid_present = false;
  bool prec_present = false;
  int wid = 0;
  int prec = 0;
};

class FmtWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit FmtWriter(std::string& out) : out_(out) {}

  FmtFlags& flags() { return flags_; }
  void ClearFlags() { flags_ = FmtFlags{}; }

  // n pad characters (spaces, or zeros with the zero flag); nothing when n <= 0.
  void WritePadding(int n);
  // Valid UTF-8 padded to the width, counted in code points.
  void Pad(std::string_view s);

  void Bool(bool v);
  // An integer in base 2, 8, 10 or 16; `verb` 'O' adds Go's "0o" prefix.
  void Integer(uint64_t u, int base, bool is_signed, char32_t verb, bool upper);
  // The code point as a character (%c); past U+10FFFF gives U+FFFD.
  void Char(uint64_t c);
  // The code point single-quoted (%q on an integer).
  void QuoteChar(uint64_t c);
  // "U+0078", or "U+0078 'x'" with the sharp flag (%U).
  void Unicode(uint64_t u);
  // verb is one of e E f g G; prec -1 asks for the shortest exact text.
  void Float(double v, bool is32, char verb, int prec);
  // Text, cut to the precision in code points; invalid bytes become U+FFFD.
  void Text(std::string_view s);
  // The hex of the bytes of a text (%x, %X).
  void TextHex(std::string_view s, bool upper);
  // The text quoted (%q): Go quoting, ASCII-only with "+", back quotes with "#".
  void TextQuote(std::string_view s);

 private:
  // Appends Go's strconv text for the float, sign included.
  void AppendFloat(std::string& num, double v, char verb, int prec, bool is32);

  std::string& out_;
  FmtFlags flags_;
  std::string scratch_;  // Reused for numbers and quoting.
};

}  // namespace base::format_detail
