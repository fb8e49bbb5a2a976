#include "base/format.h"

#include "base/fmt_writer.h"
#include "base/utf8.h"

namespace base {
namespace {

using format_detail::FmtWriter;

// Widths and precisions past this are treated as malformed, which keeps a
// broken format from asking for gigabytes of padding.
constexpr int kMaxNumber = 1'000'000;

bool TooLarge(int64_t x) { return x > kMaxNumber || x < -kMaxNumber; }

// Reads a decimal number in format[i, end). Returns the number, whether one
// was there, and where it ended; an absurdly long number consumes the rest.
struct Num {
  int value;
  bool present;
  size_t next;
};
Num ParseNum(std::string_view s, size_t start, size_t end) {
  if (start >= end) return {0, false, end};
  int num = 0;
  bool present = false;
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (TooLarge(num)) return {0, false, end};
    num = num * 10 + (s[i] - '0');
    present = true;
  }
  return {num, present, i};
}

const char* TypeName(const FmtArg& arg) {
  switch (arg.kind()) {
    case FmtArg::Kind::kNil:
      return "nil";
    case FmtArg::Kind::kBool:
      return "bool";
    case FmtArg::Kind::kInt:
      return "int";
    case FmtArg::Kind::kUint:
      return "uint";
    case FmtArg::Kind::kFloat:
      return arg.IsFloat32() ? "float32" : "float64";
    case FmtArg::Kind::kText:
      return "string";
    case FmtArg::Kind::kError:
      return "error";
    case FmtArg::Kind::kChar:
      return "char";
  }
  return "?";
}

// One formatting call: Go's doPrintf over our argument kinds.
class Printer {
 public:
  Printer(std::string& out, std::span<const FmtArg> args, const Error** wrapped)
      : out_(out), w_(out), args_(args), wrapped_(wrapped) {}

  void Run(std::string_view format);

 private:
  void PrintArg(const FmtArg& arg, char32_t verb);
  void PrintInteger(uint64_t v, bool is_signed, char32_t verb, const FmtArg& arg);
  void PrintFloat(const FmtArg& arg, char32_t verb);
  void PrintText(std::string_view s, char32_t verb, const FmtArg& arg);
  void BadVerb(const FmtArg& arg, char32_t verb);
  void Marker(char32_t verb, std::string_view what);
  // An explicit "[n]" at format[i]: moves arg_num_ there.
  size_t ArgNumber(std::string_view format, size_t i);
  // A "*" width or precision: the int argument at arg_num_.
  bool IntFromArg(int& num);

  std::string& out_;
  FmtWriter w_;
  std::span<const FmtArg> args_;
  const Error** wrapped_;
  size_t arg_num_ = 0;
  bool reordered_ = false;    // An explicit index was used somewhere.
  bool good_arg_num_ = true;  // The current verb's index was valid.
  bool after_index_ = false;  // The previous item was an explicit index.
};

void Printer::Marker(char32_t verb, std::string_view what) {
  out_ += "%!";
  utf8::Append(out_, verb);
  out_ += what;
}

size_t Printer::ArgNumber(std::string_view format, size_t i) {
  after_index_ = false;
  if (i >= format.size() || format[i] != '[') return i;
  reordered_ = true;
  // There must be at least three bytes: "[n]". Without a closing bracket only
  // the "[" is consumed and the index is bad.
  size_t close = format.find(']', i + 1);
  if (format.size() - i < 3 || close == std::string_view::npos) {
    good_arg_num_ = false;
    return i + 1;
  }
  Num n = ParseNum(format, i + 1, close);
  if (!n.present || n.next != close) {
    good_arg_num_ = false;
    return close + 1;
  }
  after_index_ = true;
  const int64_t index = static_cast<int64_t>(n.value) - 1;
  if (index >= 0 && static_cast<size_t>(index) < args_.size()) {
    arg_num_ = static_cast<size_t>(index);
  } else {
    good_arg_num_ = false;
  }
  return close + 1;
}

bool Printer::IntFromArg(int& num) {
  num = 0;
  if (arg_num_ >= args_.size()) return false;
  const FmtArg& arg = args_[arg_num_++];
  int64_t v;
  switch (arg.kind()) {
    case FmtArg::Kind::kInt:
      v = arg.AsInt();
      break;
    case FmtArg::Kind::kChar:
      v = static_cast<int64_t>(arg.AsChar());
      break;
    case FmtArg::Kind::kUint:
      if (arg.AsUint() > static_cast<uint64_t>(kMaxNumber)) return false;
      v = static_cast<int64_t>(arg.AsUint());
      break;
    default:
      return false;
  }
  if (TooLarge(v)) return false;
  num = static_cast<int>(v);
  return true;
}

void Printer::Run(std::string_view format) {
  size_t reserve = format.size();
  for (const FmtArg& a : args_) {
    if (a.kind() == FmtArg::Kind::kText) {
      reserve += a.AsText().size();
    } else if (a.kind() == FmtArg::Kind::kError) {
      reserve += a.AsError().Text().size();
    } else {
      reserve += 8;
    }
  }
  out_.reserve(out_.size() + reserve);

  const size_t end = format.size();
  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const size_t last = i;
    while (i < end && format[i] != '%') ++i;
    if (i > last) utf8::AppendValid(out_, format.substr(last, i - last));
    if (i >= end) break;
    ++i;  // The '%'.

    w_.ClearFlags();
    format_detail::FmtFlags& f = w_.flags();
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f.sharp = true;
      } else if (c == '0') {
        f.zero = !f.minus;  // Zeros only ever pad on the left.
      } else if (c == '+') {
        f.plus = true;
      } else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ') {
        f.space = true;
      } else {
        break;
      }
    }

    i = ArgNumber(format, i);

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      f.wid_present = IntFromArg(f.wid);
      if (!f.wid_present) out_ += "%!(BADWIDTH)";
      if (f.wid < 0) {
        // A negative width means padding on the right.
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      after_index_ = false;
    } else {
      Num n = ParseNum(format, i, end);
      f.wid = n.value;
      f.wid_present = n.present;
      i = n.next;
      if (after_index_ && f.wid_present) good_arg_num_ = false;  // "%[3]2d"
    }

    // Precision. A '.' that ends the format is the verb instead.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (after_index_) good_arg_num_ = false;  // "%[3].2d"
      i = ArgNumber(format, i);
      if (i < end && format[i] == '*') {
        ++i;
        f.prec_present = IntFromArg(f.prec);
        if (f.prec < 0) {
          // A negative precision means none.
          f.prec = 0;
          f.prec_present = false;
        }
        if (!f.prec_present) out_ += "%!(BADPREC)";
        after_index_ = false;
      } else {
        Num n = ParseNum(format, i, end);
        f.prec = n.value;
        f.prec_present = true;  // "%.f" is precision 0.
        i = n.next;
      }
    }

    if (!after_index_) i = ArgNumber(format, i);

    if (i >= end) {
      out_ += "%!(NOVERB)";
      break;
    }

    const utf8::Decoded d = utf8::Decode(format.substr(i));
    const char32_t verb = d.rune;
    i += d.size;

    if (verb == '%') {
      out_ += '%';  // Takes no argument and ignores width and precision.
    } else if (!good_arg_num_) {
      Marker(verb, "(BADINDEX)");
    } else if (arg_num_ >= args_.size()) {
      Marker(verb, "(MISSING)");
    } else {
      const FmtArg& arg = args_[arg_num_++];
      char32_t v = verb;
      if (v == 'w') {
        if (wrapped_ != nullptr && *wrapped_ == nullptr && arg.kind() == FmtArg::Kind::kError) {
          *wrapped_ = &arg.AsError();
        }
        v = 'v';  // %w prints its argument as %v does.
      }
      if (v == 'v') {
        f.sharp_v = f.sharp;
        f.sharp = false;
        f.plus_v = f.plus;
        f.plus = false;
      }
      PrintArg(arg, v);
    }
  }

  // Surplus arguments are reported unless the format picked arguments by
  // index, where leaving some unused can be deliberate.
  if (!reordered_ && arg_num_ < args_.size()) {
    w_.ClearFlags();
    out_ += "%!(EXTRA ";
    for (size_t k = arg_num_; k < args_.size(); ++k) {
      if (k > arg_num_) out_ += ", ";
      const FmtArg& arg = args_[k];
      if (arg.kind() == FmtArg::Kind::kNil) {
        out_ += "<nil>";
      } else {
        out_ += TypeName(arg);
        out_ += '=';
        PrintArg(arg, 'v');
      }
    }
    out_ += ')';
  }
}

void Printer::BadVerb(const FmtArg& arg, char32_t verb) {
  out_ += "%!";
  utf8::Append(out_, verb);
  out_ += '(';
  if (arg.kind() == FmtArg::Kind::kNil) {
    out_ += "<nil>";
  } else {
    out_ += TypeName(arg);
    out_ += '=';
    PrintArg(arg, 'v');  // Every kind has a %v, so this cannot recurse again.
  }
  out_ += ')';
}

void Printer::PrintArg(const FmtArg& arg, char32_t verb) {
  switch (arg.kind()) {
    case FmtArg::Kind::kNil:
      if (verb == 'v') {
        w_.Pad("<nil>");
      } else {
        BadVerb(arg, verb);
      }
      return;
    case FmtArg::Kind::kBool:
      if (verb == 't' || verb == 'v') {
        w_.Bool(arg.AsBool());
      } else {
        BadVerb(arg, verb);
      }
      return;
    case FmtArg::Kind::kInt:
      PrintInteger(static_cast<uint64_t>(arg.AsInt()), true, verb, arg);
      return;
    case FmtArg::Kind::kUint:
      PrintInteger(arg.AsUint(), false, verb, arg);
      return;
    case FmtArg::Kind::kChar:
      // A character prints as itself; its number is there with %d and %x.
      if (verb == 'v' || verb == 's') {
        w_.Char(arg.AsChar());
      } else {
        PrintInteger(arg.AsChar(), false, verb, arg);
      }
      return;
    case FmtArg::Kind::kFloat:
      PrintFloat(arg, verb);
      return;
    case FmtArg::Kind::kText:
      PrintText(arg.AsText(), verb, arg);
      return;
    case FmtArg::Kind::kError:
      PrintText(arg.AsError().Text(), verb, arg);
      return;
  }
}

void Printer::PrintInteger(uint64_t v, bool is_signed, char32_t verb, const FmtArg& arg) {
  switch (verb) {
    case 'v':
      if (w_.flags().sharp_v && !is_signed) {
        // Go syntax for an unsigned number is hex.
        const bool sharp = w_.flags().sharp;
        w_.flags().sharp = true;
        w_.Integer(v, 16, false, 'v', false);
        w_.flags().sharp = sharp;
      } else {
        w_.Integer(v, 10, is_signed, verb, false);
      }
      return;
    case 'd':
      w_.Integer(v, 10, is_signed, verb, false);
      return;
    case 'b':
      w_.Integer(v, 2, is_signed, verb, false);
      return;
    case 'o':
    case 'O':
      w_.Integer(v, 8, is_signed, verb, false);
      return;
    case 'x':
      w_.Integer(v, 16, is_signed, verb, false);
      return;
    case 'X':
      w_.Integer(v, 16, is_signed, verb, true);
      return;
    case 'c':
      w_.Char(v);
      return;
    case 'q':
      w_.QuoteChar(v);
      return;
    case 'U':
      w_.Unicode(v);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

void Printer::PrintFloat(const FmtArg& arg, char32_t verb) {
  const double v = arg.AsFloat();
  const bool is32 = arg.IsFloat32();
  switch (verb) {
    case 'v':
      w_.Float(v, is32, 'g', -1);
      return;
    case 'g':
    case 'G':
      w_.Float(v, is32, static_cast<char>(verb), -1);
      return;
    case 'e':
    case 'E':
    case 'f':
      w_.Float(v, is32, static_cast<char>(verb), 6);
      return;
    case 'F':
      w_.Float(v, is32, 'f', 6);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

void Printer::PrintText(std::string_view s, char32_t verb, const FmtArg& arg) {
  switch (verb) {
    case 'v':
      if (w_.flags().sharp_v) {
        w_.TextQuote(s);
      } else {
        w_.Text(s);
      }
      return;
    case 's':
      w_.Text(s);
      return;
    case 'x':
      w_.TextHex(s, false);
      return;
    case 'X':
      w_.TextHex(s, true);
      return;
    case 'q':
      w_.TextQuote(s);
      return;
    default:
      BadVerb(arg, verb);
      return;
  }
}

}  // namespace

std::string Vsprintf(std::string_view format, std::span<const FmtArg> args, const Error** wrapped) {
  std::string out;
  if (wrapped != nullptr) *wrapped = nullptr;
  Printer(out, args, wrapped).Run(format);
  return out;
}

Error Verrorf(std::string_view format, std::span<const FmtArg> args) {
  const Error* cause = nullptr;
  std::string text = Vsprintf(format, args, &cause);
  if (cause != nullptr) return Error::Wrap(std::move(text), *cause);
  return Error(std::move(text));
}

}  // namespace base
