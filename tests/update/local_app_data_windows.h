// Points LOCALAPPDATA at a folder of the test while it lives, for the
// Windows update tests. Windows only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace testing_update {

class ScopedLocalAppData {
 public:
  explicit ScopedLocalAppData(const std::filesystem::path& to) {
    if (const wchar_t* v = ::_wgetenv(L"LOCALAPPDATA")) saved_ = v;
    ::_wputenv_s(L"LOCALAPPDATA", to.c_str());
  }
  ~ScopedLocalAppData() { ::_wputenv_s(L"LOCALAPPDATA", saved_ ? saved_->c_str() : L""); }
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  std::optional<std::wstring> saved_;
};

}  // namespace testing_update
