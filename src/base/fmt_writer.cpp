#include "base/fmt_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/quote.h"
#include "base/utf8.h"

namespace base::format_detail {
namespace {

constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

// Code points in valid UTF-8: every byte that is not a continuation byte.
int CountValid(std::string_view s) {
  int n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Code points as a range loop over possibly invalid UTF-8 sees them, stopping
// at `limit`; returns the byte length of that prefix and its count.
std::pair<size_t, int> Prefix(std::string_view s, int limit) {
  size_t i = 0;
  int n = 0;
  while (i < s.size() && n < limit) {
    i += utf8::Decode(s.substr(i)).size;
    ++n;
  }
  return {i, n};
}

// A shortest decimal: digits without a point, and the position of the point
// (value = 0.digits * 10^dp). Zero has no digits.
struct Decimal {
  char d[32];
  int nd = 0;
  int dp = 0;
};

Decimal Shortest(double v, bool is32) {
  char buf[64];
  auto res = is32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                  : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Decimal dec;
  const char* p = buf;
  if (*p == '-') ++p;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.' && dec.nd < static_cast<int>(sizeof dec.d)) dec.d[dec.nd++] = *p;
  }
  int exp = 0;
  if (p < res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
  if (dec.nd == 1 && dec.d[0] == '0') {
    dec.nd = 0;
    return dec;
  }
  dec.dp = exp + 1;
  return dec;
}

// -d.ddddde±dd
void FormatE(std::string& out, const Decimal& d, int prec, char e) {
  out += d.nd != 0 ? d.d[0] : '0';
  if (prec > 0) {
    out += '.';
    int i = 1;
    const int m = std::min(d.nd, prec + 1);
    if (i < m) {
      out.append(d.d + i, m - i);
      i = m;
    }
    for (; i <= prec; ++i) out += '0';
  }
  out += e;
  int exp = d.nd == 0 ? 0 : d.dp - 1;
  out += exp < 0 ? '-' : '+';
  exp = std::abs(exp);
  if (exp >= 100) out += static_cast<char>('0' + exp / 100);
  out += static_cast<char>('0' + exp / 10 % 10);
  out += static_cast<char>('0' + exp % 10);
}

// -ddddddd.ddddd
void FormatF(std::string& out, const Decimal& d, int prec) {
  if (d.dp > 0) {
    const int m = std::min(d.nd, d.dp);
    out.append(d.d, m);
    out.append(d.dp - m, '0');
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      const int j = d.dp + i - 1;
      out += (j >= 0 && j < d.nd) ? d.d[j] : '0';
    }
  }
}

}  // namespace

void FmtWriter::WritePadding(int n) {
  if (n <= 0) return;
  out_.append(static_cast<size_t>(n), flags_.zero ? '0' : ' ');
}

void FmtWriter::Pad(std::string_view s) {
  if (!flags_.wid_present || flags_.wid == 0) {
    out_ += s;
    return;
  }
  const int width = flags_.wid - CountValid(s);
  if (!flags_.minus) {
    WritePadding(width);
    out_ += s;
  } else {
    out_ += s;
    WritePadding(width);
  }
}

void FmtWriter::Bool(bool v) { Pad(v ? "true" : "false"); }

void FmtWriter::Integer(uint64_t u, int base, bool is_signed, char32_t verb, bool upper) {
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  if (negative) u = 0 - u;

  // Two ways to ask for leading zeros: %.3d and %03d. With both, the
  // precision wins and the padding is spaces.
  int prec = 0;
  if (flags_.prec_present) {
    prec = flags_.prec;
    if (prec == 0 && u == 0) {
      // Precision 0 prints nothing for a zero, but still pads.
      const bool old_zero = flags_.zero;
      flags_.zero = false;
      WritePadding(flags_.wid);
      flags_.zero = old_zero;
      return;
    }
  } else if (flags_.zero && flags_.wid_present) {
    prec = flags_.wid;
    if (negative || flags_.plus || flags_.space) --prec;  // Room for the sign.
  }

  const char* digits = upper ? kUpperDigits : kLowerDigits;
  char rev[64];
  int n = 0;
  do {
    rev[n++] = digits[u % static_cast<unsigned>(base)];
    u /= static_cast<unsigned>(base);
  } while (u != 0);
  const int zeros = std::max(0, prec - n);

  // Prefix, in reading order: sign, then "0o" for %O, then the base prefix.
  char prefix[8];
  int np = 0;
  if (negative) {
    prefix[np++] = '-';
  } else if (flags_.plus) {
    prefix[np++] = '+';
  } else if (flags_.space) {
    prefix[np++] = ' ';
  }
  if (verb == 'O') {
    prefix[np++] = '0';
    prefix[np++] = 'o';
  }
  if (flags_.sharp) {
    if (base == 2) {
      prefix[np++] = '0';
      prefix[np++] = 'b';
    } else if (base == 8) {
      const char lead = zeros > 0 ? '0' : rev[n - 1];
      if (lead != '0') prefix[np++] = '0';
    } else if (base == 16) {
      prefix[np++] = '0';
      prefix[np++] = digits[16];
    }
  }

  // Zero padding was turned into precision above, so pad with spaces.
  const bool old_zero = flags_.zero;
  flags_.zero = false;
  const int len = np + zeros + n;
  const int width = flags_.wid_present ? flags_.wid - len : 0;
  if (!flags_.minus) WritePadding(width);
  out_.append(prefix, np);
  out_.append(static_cast<size_t>(zeros), '0');
  for (int i = n - 1; i >= 0; --i) out_ += rev[i];
  if (flags_.minus) WritePadding(width);
  flags_.zero = old_zero;
}

void FmtWriter::Char(uint64_t c) {
  scratch_.clear();
  utf8::Append(scratch_, c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c));
  Pad(scratch_);
}

void FmtWriter::QuoteChar(uint64_t c) {
  scratch_.clear();
  AppendQuoteRune(scratch_, c > utf8::kMaxRune ? utf8::kRuneError : static_cast<char32_t>(c),
                  flags_.plus ? QuoteMode::kAscii : QuoteMode::kUnicode);
  Pad(scratch_);
}

void FmtWriter::Unicode(uint64_t u) {
  scratch_.assign("U+");
  char rev[16];
  int n = 0;
  uint64_t v = u;
  do {
    rev[n++] = kUpperDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  const int prec = flags_.prec_present && flags_.prec > 4 ? flags_.prec : 4;
  scratch_.append(static_cast<size_t>(std::max(0, prec - n)), '0');
  for (int i = n - 1; i >= 0; --i) scratch_ += rev[i];
  if (flags_.sharp && u <= utf8::kMaxRune && utf8::IsPrint(static_cast<char32_t>(u))) {
    scratch_ += " '";
    utf8::Append(scratch_, static_cast<char32_t>(u));
    scratch_ += '\'';
  }
  const bool old_zero = flags_.zero;
  flags_.zero = false;
  Pad(scratch_);
  flags_.zero = old_zero;
}

void FmtWriter::AppendFloat(std::string& num, double v, char verb, int prec, bool is32) {
  if (std::isnan(v)) {
    num += "NaN";
    return;
  }
  if (std::isinf(v)) {
    num += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  const bool upper = verb == 'E' || verb == 'G';
  if (prec < 0) {
    // Shortest text that reads back as the same value. Only %g and %v ask for
    // it; like Go, they switch to an exponent below 1e-4 and from 1e+06 on.
    const Decimal d = Shortest(v, is32);
    if (std::signbit(v)) num += '-';
    const int exp = d.dp - 1;
    if (d.nd != 0 && (exp < -4 || exp >= 6)) {
      FormatE(num, d, d.nd - 1, upper ? 'E' : 'e');
    } else {
      FormatF(num, d, std::max(d.nd - d.dp, 0));
    }
    return;
  }
  // With a precision the digits are the exactly rounded ones, which is what
  // the standard library's fixed, scientific and general forms give.
  std::chars_format form = std::chars_format::general;
  if (verb == 'e' || verb == 'E') form = std::chars_format::scientific;
  if (verb == 'f') form = std::chars_format::fixed;
  if (form == std::chars_format::general && prec == 0) prec = 1;
  const size_t start = num.size();
  // The longest fixed text of a double has 309 integer digits.
  num.resize(start + static_cast<size_t>(prec) + 330);
  auto res = std::to_chars(num.data() + start, num.data() + num.size(), v, form, prec);
  num.resize(res.ec == std::errc() ? static_cast<size_t>(res.ptr - num.data()) : start);
  if (upper) std::replace(num.begin() + static_cast<std::ptrdiff_t>(start), num.end(), 'e', 'E');
}

void FmtWriter::Float(double v, bool is32, char verb, int prec) {
  if (flags_.prec_present) prec = flags_.prec;
  // The text starts with its sign, "+" standing in for a positive one.
  std::string& num = scratch_;
  num.assign("+");
  AppendFloat(num, v, verb, prec, is32);
  if (num[1] == '-' || num[1] == '+') num.erase(0, 1);
  if (flags_.space && num[0] == '+' && !flags_.plus) num[0] = ' ';

  // Infinities and NaN are not numbers to pad with zeros.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool old_zero = flags_.zero;
    flags_.zero = false;
    if (num[1] == 'N' && !flags_.space && !flags_.plus) num.erase(0, 1);
    Pad(num);
    flags_.zero = old_zero;
    return;
  }

  // The sharp flag keeps the decimal point, and for %g the trailing zeros.
  if (flags_.sharp) {
    int digits = 0;
    if (verb == 'g' || verb == 'G') digits = prec == -1 ? 6 : prec;
    std::string tail;
    bool has_point = false;
    bool saw_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
      } else if (c == 'e' || c == 'E') {
        tail.assign(num, i);
        num.resize(i);
        break;
      } else {
        if (c != '0') saw_nonzero = true;
        if (saw_nonzero) --digits;
      }
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // A lone zero counts once.
      num += '.';
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }

  if (flags_.plus || num[0] != '+') {
    // With zero padding the sign goes before the zeros.
    if (flags_.zero && flags_.wid_present && flags_.wid > static_cast<int>(num.size())) {
      out_ += num[0];
      WritePadding(flags_.wid - static_cast<int>(num.size()));
      out_.append(num, 1);
      return;
    }
    Pad(num);
    return;
  }
  Pad(std::string_view(num).substr(1));
}

void FmtWriter::Text(std::string_view s) {
  int count;
  if (flags_.prec_present) {
    auto [len, n] = Prefix(s, flags_.prec);
    s = s.substr(0, len);
    count = n;
  } else if (flags_.wid_present && flags_.wid != 0) {
    count = Prefix(s, flags_.wid).second;  // No need to count past the width.
  } else {
    utf8::AppendValid(out_, s);
    return;
  }
  const int width = flags_.wid_present ? flags_.wid - count : 0;
  if (!flags_.minus) WritePadding(width);
  utf8::AppendValid(out_, s);
  if (flags_.minus) WritePadding(width);
}

void FmtWriter::TextHex(std::string_view s, bool upper) {
  const char* digits = upper ? kUpperDigits : kLowerDigits;
  int length = static_cast<int>(std::min<size_t>(s.size(), 1 << 30));
  if (flags_.prec_present && flags_.prec < length) length = flags_.prec;
  // The width of the encoding, with the sharp and space flags.
  int width = 2 * length;
  if (width > 0) {
    if (flags_.space) {
      if (flags_.sharp) width *= 2;  // Each byte gets its own "0x".
      width += length - 1;           // Bytes are separated by spaces.
    } else if (flags_.sharp) {
      width += 2;  // One "0x" for the whole text.
    }
  } else {
    if (flags_.wid_present) WritePadding(flags_.wid);
    return;
  }
  if (flags_.wid_present && flags_.wid > width && !flags_.minus) WritePadding(flags_.wid - width);
  if (flags_.sharp) {
    out_ += '0';
    out_ += digits[16];
  }
  for (int i = 0; i < length; ++i) {
    if (flags_.space && i > 0) {
      out_ += ' ';
      if (flags_.sharp) {
        out_ += '0';
        out_ += digits[16];
      }
    }
    const auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    out_ += digits[c >> 4];
    out_ += digits[c & 0xF];
  }
  if (flags_.wid_present && flags_.wid > width && flags_.minus) WritePadding(flags_.wid - width);
}

void FmtWriter::TextQuote(std::string_view s) {
  if (flags_.prec_present) s = s.substr(0, Prefix(s, flags_.prec).first);
  scratch_.clear();
  if (flags_.sharp && CanBackquote(s)) {
    scratch_ += '`';
    scratch_ += s;
    scratch_ += '`';
  } else {
    AppendQuote(scratch_, s, flags_.plus ? QuoteMode::kAscii : QuoteMode::kUnicode);
  }
  Pad(scratch_);
}

}  // namespace base::format_detail
