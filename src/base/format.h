// Go-style formatting for every user text.
//
// The Korean format strings are the translation keys, so the verbs are Go's:
//   %v any value's default text     %s text        %q quoted text (Go quoting)
//   %d integer                      %x hex (integer, or the bytes of a text)
//   %X upper-case hex               %c code point  %t bool
//   %f %.Nf %e %g floating point    %w an error (wrapped by Errorf)
//   %o %O %b octal and binary       %U "U+1F600"   %%  a percent sign
// Flags "-", "+", " ", "0" and "#", widths and precisions (also "*"), and
// explicit argument indexes "%[2]s" and "%[1]*d" work as in Go; after an
// index, the following verbs take the arguments after it. Widths and
// precisions of texts count code points.
//
// Values print as Go prints them: %v of a float is the shortest text that
// reads back the same, with an exponent below 1e-4 and from 1e+06 on
// ("1.5", "1e+06"); %v of a bool is "true" or "false"; %v, %s and %q of an
// Error use its Text(); %v of nullptr is "<nil>"; %x of a negative number is
// "-ff". A char is a character: %v, %s and %c print it, %d and %x its number.
// %w prints as %v.
//
// Nothing here throws: a verb that does not fit its argument prints
// "%!d(string=abc)" (kinds: bool, int, uint, float64, float32, string, error,
// char), a missing argument "%!d(MISSING)", surplus arguments
// "%!(EXTRA int=1, string=x)" (not reported once an explicit index was
// used), a bad index "%!s(BADINDEX)", a "%" that ends the format
// "%!(NOVERB)", as Go does. %x on a float is such a mismatch.
// Invalid UTF-8 in the format or in texts is written as U+FFFD, one per
// invalid byte; %x and %q show the bytes of a text instead.
//
// Never pass text from a peer as the format.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace base {

// One formatting argument. Constructed implicitly from the values callers
// pass; holds references only for the duration of the call.
class FmtArg {
 public:
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kText, kError, kChar };

  FmtArg() : kind_(Kind::kNil) {}
  FmtArg(std::nullptr_t) : kind_(Kind::kNil) {}
  FmtArg(bool v) : kind_(Kind::kBool), i_(v) {}
  FmtArg(char v) : kind_(Kind::kChar), i_(static_cast<unsigned char>(v)) {}
  FmtArg(char32_t v) : kind_(Kind::kChar), i_(v) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) FmtArg(T v) : kind_(Kind::kInt), i_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char32_t>) FmtArg(T v) : kind_(Kind::kUint), u_(v) {}
  FmtArg(double v) : kind_(Kind::kFloat), f_(v) {}
  FmtArg(float v) : kind_(Kind::kFloat), f_(v), float32_(true) {}
  FmtArg(std::string_view v) : kind_(Kind::kText), s_(v) {}
  FmtArg(const std::string& v) : kind_(Kind::kText), s_(v) {}
  FmtArg(const char* v) : kind_(Kind::kText), s_(v == nullptr ? std::string_view("<nil>") : std::string_view(v)) {}
  FmtArg(const Error& v) : kind_(Kind::kError), e_(&v) {}
  // Any other pointer would silently print as a bool: pass what it points to.
  template <class T>
  FmtArg(const T*) = delete;
  // Enumerations print as their number.
  template <class T>
  requires std::is_enum_v<T> FmtArg(T v) : FmtArg(static_cast<std::underlying_type_t<T>>(v)) {}

  Kind kind() const { return kind_; }
  bool AsBool() const { return i_ != 0; }
  int64_t AsInt() const { return i_; }
  uint64_t AsUint() const { return u_; }
  double AsFloat() const { return f_; }
  // A float (not a double): its shortest text is the float's.
  bool IsFloat32() const { return float32_; }
  std::string_view AsText() const { return s_; }
  const Error& AsError() const { return *e_; }
  char32_t AsChar() const { return static_cast<char32_t>(i_); }

 private:
  Kind kind_;
  union {
    int64_t i_;
    uint64_t u_;
    double f_;
  };
  std::string_view s_;
  const Error* e_ = nullptr;
  bool float32_ = false;
};

// Types with a String() member print through it (as Go's Stringer).
template <class T>
concept Stringer = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

namespace format_detail {
// Keeps the text of a Stringer alive for the call.
template <class T>
decltype(auto) Hold(const T& v) {
  if constexpr (Stringer<T> && !std::is_convertible_v<T, std::string_view>) {
    return std::string(v.String());
  } else {
    return (v);
  }
}
}  // namespace format_detail

// Formats with the given arguments. `wrapped`, when not null, receives the
// argument of the first %w verb that held an error.
std::string Vsprintf(std::string_view format, std::span<const FmtArg> args, const Error** wrapped = nullptr);

template <class... A>
std::string Sprintf(std::string_view format, const A&... args) {
  auto call = [&](const auto&... held) {
    const FmtArg list[] = {FmtArg(held)..., FmtArg()};
    return Vsprintf(format, std::span<const FmtArg>(list, sizeof...(held)));
  };
  return call(format_detail::Hold(args)...);
}

// An error whose text is the formatted format; the first %w argument becomes
// its cause, so Is() still finds it. No translation: see i18n::Errf.
Error Verrorf(std::string_view format, std::span<const FmtArg> args);

template <class... A>
Error Errorf(std::string_view format, const A&... args) {
  auto call = [&](const auto&... held) {
    const FmtArg list[] = {FmtArg(held)..., FmtArg()};
    return Verrorf(format, std::span<const FmtArg>(list, sizeof...(held)));
  };
  return call(format_detail::Hold(args)...);
}

// Replaces every invalid byte of UTF-8 with U+FFFD.
std::string ValidUtf8(std::string_view text);
// Number of code points (invalid bytes count one each).
size_t CodePoints(std::string_view text);
// Removes control characters, for peer text shown on a terminal: C0 (tab,
// newline and escape included, so the text stays on one line and cannot
// start a terminal sequence), DEL and C1. Invalid UTF-8 becomes U+FFFD.
std::string StripControl(std::string_view text);
// At most `max_chars` code points of `text`, cut at a character boundary; a
// text that was cut ends in "…" (counted in the limit).
std::string CutText(std::string_view text, size_t max_chars);
// Most characters of a name or short text from a peer as it is printed or
// logged: a stranger's hello must not be able to fill the console or the log.
inline constexpr size_t kPeerTextChars = 64;
// A peer's name or short text for the console and the log: without control
// characters and cut to kPeerTextChars.
std::string PeerText(std::string_view text);

}  // namespace base
