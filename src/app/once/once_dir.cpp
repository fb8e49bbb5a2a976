#include "app/once/once_dir.h"

namespace app::once {

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::filesystem::path> InOnceFolder(const std::filesystem::path& program) {
  if (program.empty()) return std::nullopt;
  std::filesystem::path dir = program.parent_path();
  if (!equalFold(dir.filename().string(), kOnceFolderName)) return std::nullopt;
  return dir;
}

}  // namespace app::once
