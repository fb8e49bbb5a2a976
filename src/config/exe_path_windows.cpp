#include <windows.h>

#include <string>

#include "config/files.h"

namespace config::detail {

std::filesystem::path ExePath() {
  // Long paths are allowed, so grow the buffer until the name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (int tries = 0; tries < 8; ++tries) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
  return {};
}

}  // namespace config::detail
