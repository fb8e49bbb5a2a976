// The install file routines on Windows: a replaced file is written beside
// its target and moved over it in one step, as on Unix. Windows has no file
// modes; the mode arguments are ignored.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/scope_guard.h"
#include "base/try.h"
#include "base/win_text.h"
#include "install/install_files.h"

// The system's header names CopyFileW this way; here the name is ours.
#undef CopyFile

namespace install {

namespace {

namespace fs = std::filesystem;

// A UTF-8 path from the caller as the system's path; nothing when it cannot
// be one.
std::optional<fs::path> pathOf(const std::string& utf8) {
  if (utf8.empty()) return std::nullopt;
  auto wide = base::win::Widen(utf8);
  if (!wide) return std::nullopt;
  return fs::path(*wide);
}

base::Result<fs::path> needPath(const std::string& utf8) {
  auto p = pathOf(utf8);
  if (!p) return base::Fail(base::Error("bad path: " + utf8));
  return *p;
}

base::Result<void> lastError(const std::string& call) {
  return base::Fail(base::Error(call + ": " + base::win::ErrorText(::GetLastError())));
}

// Puts the bytes that `fill` writes into "<dst>.new", flushes them to disk
// and moves that over `dst` in one step, so `dst` is at every moment either
// the old file or the new one.
template <class Fill>
base::Result<void> replaceFile(const std::string& dst, Fill&& fill) {
  const fs::path target = TRY(needPath(dst));
  fs::path tmp = target;
  tmp += L".new";
  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("CreateFile");
  bool open = true;
  base::ScopeExit remove_tmp([&] {
    if (open) ::CloseHandle(h);
    ::DeleteFileW(tmp.c_str());
  });
  TRY(fill(h));
  // The bytes must be on disk before the name points at them.
  if (!::FlushFileBuffers(h)) return lastError("FlushFileBuffers");
  open = false;
  if (!::CloseHandle(h)) return lastError("CloseHandle");
  if (!::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastError("MoveFileEx");
  }
  remove_tmp.Cancel();
  return {};
}

base::Result<void> writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 20));
    DWORD wrote = 0;
    if (!::WriteFile(h, data.data(), want, &wrote, nullptr)) return lastError("WriteFile");
    if (wrote == 0) return base::Fail(base::Error("WriteFile: nothing written"));
    data.remove_prefix(wrote);
  }
  return {};
}

}  // namespace

bool Same(const std::string& a, const std::string& b) {
  const auto pa = pathOf(a);
  const auto pb = pathOf(b);
  if (!pa || !pb) return false;
  std::error_code ec;
  const bool same = fs::equivalent(*pa, *pb, ec);
  return !ec && same;
}

bool SameDir(const std::string& a, const std::string& b) { return Same(a, b); }

bool FileExists(const std::string& path) {
  const auto p = pathOf(path);
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}

base::Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned /*mode*/) {
  if (Same(src, dst)) return {};
  const fs::path from = TRY(needPath(src));
  HANDLE in = ::CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return lastError("CreateFile");
  base::ScopeExit close_in([in] { ::CloseHandle(in); });
  return replaceFile(dst, [in](HANDLE out) -> base::Result<void> {
    char buf[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(in, buf, sizeof buf, &got, nullptr)) return lastError("ReadFile");
      if (got == 0) return {};
      TRY(writeAll(out, std::string_view(buf, got)));
    }
  });
}

base::Result<void> WriteFile(const std::string& dst, std::string_view data, unsigned /*mode*/) {
  return replaceFile(dst, [data](HANDLE out) { return writeAll(out, data); });
}

}  // namespace install
