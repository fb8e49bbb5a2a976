// The dictionaries behind Lang::T and Lang::Dict: for each language with a
// locale file, a map from Korean text to translated text.
//
// Immutable once built, so any thread may read it without a lock.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace i18n {

// One locale file: its language code and its bytes.
struct LocaleFile {
  std::string_view code;
  std::string_view json;
};

class Catalog {
 public:
  // Decodes the files. A file that is not one JSON object is skipped; within
  // an object, entries whose value is not a non-empty text are skipped.
  // Invalid UTF-8 in keys and values is replaced by U+FFFD. Never throws.
  static Catalog FromFiles(std::span<const LocaleFile> files);

  // The text in the language `code`: its own entry, else the English entry,
  // else `ko` itself. "ko" and the empty text are returned unchanged. Two
  // hash lookups at most and no allocation.
  std::string_view T(std::string_view code, std::string_view ko) const;

  // Every English entry overwritten by the language's own entries; empty for "ko".
  std::map<std::string, std::string> Dict(std::string_view code) const;

  // Whether the language has a dictionary of its own.
  bool Has(std::string_view code) const { return Find(code) != nullptr; }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Texts = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  const Texts* Find(std::string_view code) const;

  // At most one entry per code, in file order; searched linearly (a handful).
  std::vector<std::pair<std::string, Texts>> dicts_;
};

// The catalog of the built-in locale files, decoded once, on first use; every
// lookup goes through here. Never destroyed, so it stays usable from other
// threads while the process exits.
const Catalog& load();

}  // namespace i18n
