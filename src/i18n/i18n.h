// Translation. Every user text is written in Korean where it is made, and the
// Korean text is its translation key. The language is chosen once per process
// from the environment; lookups fall back to English, then to the Korean text.
//
// Thread-safe: the first call chooses the language and loads the built-in
// locale files behind a once-only guard; everything is read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace i18n {

// A Korean text whose particles are written for both kinds of word, as
// "을(를)", with the particle chosen wherever it follows a number and its
// counter ("1개를", not "1개을(를)"). Other texts, and particles after a
// name, are left as they are.
std::string FixCountParticles(std::string text);

class Lang {
 public:
  Lang() = default;
  explicit Lang(std::string code) : code_(std::move(code)) {}
  const std::string& Code() const { return code_; }

  // The text in this language. The view points into the built-in dictionary
  // (static lifetime) or, when there is no entry, at `ko` itself: keep `ko`
  // alive as long as the result (string literals always are).
  std::string_view T(std::string_view ko) const;
  template <class... A>
  std::string Tf(std::string_view format, const A&... args) const {
    return FixCountParticles(base::Sprintf(T(format), args...));
  }
  // Every text of this language (English where it has none); empty for "ko".
  std::map<std::string, std::string> Dict() const;
  // The tag for a page's lang attribute: "pt-BR", "zh-Hans", "zh-Hant", else the code.
  std::string HTML() const;

  bool operator==(const Lang&) const = default;

 private:
  std::string code_;
};

// The nine language codes, source language first.
const std::vector<std::string>& All();

// The process's language (chosen on first use).
const Lang& Current();
// Best supported language for a list of locale names or tags ("en" when none fits).
Lang Match(const std::vector<std::string>& names);
// Best supported language for an Accept-Language header, else Current().
Lang FromAccept(std::string_view header);

// The operating system's language preferences, best first.
std::vector<std::string> osLangs();

inline std::string_view T(std::string_view ko) { return Current().T(ko); }

// Marks a Korean text for translation without translating it, for tables of
// texts that are translated later with T(). The locale checker finds the
// texts of T, Tf, Errf, Key, term::Printf, term::Plain and term::Prompt calls: pass
// each text as one string literal, never built from pieces.
constexpr std::string_view Key(std::string_view ko) { return ko; }

template <class... A>
std::string Tf(std::string_view format, const A&... args) {
  return Current().Tf(format, args...);
}

// An error whose text is the translated format formatted with the arguments;
// the argument of a %w verb becomes its cause.
template <class... A>
base::Error Errf(std::string_view format, const A&... args) {
  return base::Errorf(Current().T(format), args...);
}

}  // namespace i18n
