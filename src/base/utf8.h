// UTF-8 decoding and encoding with Go's rules, for the formatter and for
// cleaning text that comes from peers.
//
// Decoding never fails: a byte that does not start a valid, shortest-form
// sequence of a code point up to U+10FFFF (surrogates excluded) decodes as
// U+FFFD with a size of one, so every invalid byte stands for exactly one
// replacement character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  size_t size;  // Bytes consumed: 1 to 4; 0 only for empty input.
};

// Decodes the code point at the start of `s`. Empty input gives {kRuneError, 0}.
Decoded Decode(std::string_view s);

// Whether `r` is a code point that can be encoded (not a surrogate, not past
// U+10FFFF).
constexpr bool ValidRune(char32_t r) { return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF); }

// Appends the encoding of `r`; an invalid code point appends U+FFFD.
void Append(std::string& out, char32_t r);

// Appends `s` with every invalid byte replaced by U+FFFD.
void AppendValid(std::string& out, std::string_view s);

// Letters, marks, numbers, punctuation, symbols and the ASCII space: what
// Go's strconv.IsPrint accepts.
bool IsPrint(char32_t r);

// Unicode white space (Go's unicode.IsSpace): the ASCII spaces, NEL, NBSP
// and the Unicode space separators, so text typed with a full-width space
// still reads as the word it is.
bool IsSpace(char32_t r);

// `s` without white space at either end. Invalid bytes are never space.
std::string_view TrimSpace(std::string_view s);

// `s` with the ASCII letters A-Z in lower case; every other byte as it is.
std::string LowerASCII(std::string_view s);

}  // namespace base::utf8
