#include "i18n/catalog.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "base/format.h"
#include "i18n/i18n.h"
#include "locale_files.h"

namespace i18n {

namespace {

constexpr std::string_view kSource = "ko";
constexpr std::string_view kEnglish = "en";

// The built-in file of a language, if there is one.
std::string_view BuiltinFile(std::string_view code) {
  for (const embed::File& file : LocaleFileData()) {
    std::string_view name = file.name;
    if (name.starts_with("locales/") && name.ends_with(".json") && name.substr(8, name.size() - 8 - 5) == code) {
      return file.data;
    }
  }
  return {};
}

}  // namespace

Catalog Catalog::FromFiles(std::span<const LocaleFile> files) {
  Catalog catalog;
  for (const LocaleFile& file : files) {
    if (file.code == kSource || catalog.Find(file.code) != nullptr) continue;
    // A broken byte should cost one text, not the whole language: repair the
    // bytes before the parser, which rejects invalid UTF-8 outright.
    const std::string text = base::ValidUtf8(file.json);
    Texts texts;
    try {
      nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (!doc.is_object()) continue;
      texts.reserve(doc.size());
      for (auto& [key, value] : doc.items()) {
        if (!value.is_string()) continue;
        auto& translated = value.get_ref<std::string&>();
        if (translated.empty()) continue;
        texts.emplace(key, std::move(translated));
      }
    } catch (...) {
      continue;  // no error ever leaves this package: the language just has no file
    }
    catalog.dicts_.emplace_back(std::string(file.code), std::move(texts));
  }
  return catalog;
}

const Catalog& load() {
  // Leaked on purpose: translations may still be asked for by other threads
  // while static objects are destroyed at exit.
  static const Catalog* const builtin = [] {
    std::vector<LocaleFile> files;
    for (const std::string& code : All()) {
      std::string_view json = BuiltinFile(code);
      if (!json.empty()) files.push_back({code, json});
    }
    return new Catalog(Catalog::FromFiles(files));
  }();
  return *builtin;
}

const Catalog::Texts* Catalog::Find(std::string_view code) const {
  for (const auto& [c, texts] : dicts_) {
    if (c == code) return &texts;
  }
  return nullptr;
}

std::string_view Catalog::T(std::string_view code, std::string_view ko) const {
  if (code == kSource || ko.empty()) return ko;
  if (const Texts* own = Find(code)) {
    if (auto it = own->find(ko); it != own->end()) return it->second;
  }
  if (code != kEnglish) {
    if (const Texts* english = Find(kEnglish)) {
      if (auto it = english->find(ko); it != english->end()) return it->second;
    }
  }
  return ko;
}

std::map<std::string, std::string> Catalog::Dict(std::string_view code) const {
  std::map<std::string, std::string> dict;
  if (code == kSource) return dict;
  if (const Texts* english = Find(kEnglish)) dict.insert(english->begin(), english->end());
  if (const Texts* own = Find(code)) {
    for (const auto& [key, value] : *own) dict.insert_or_assign(key, value);
  }
  return dict;
}

}  // namespace i18n
