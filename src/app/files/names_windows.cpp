// The file operations of placing received files, on Windows.
#include <windows.h>

#include <chrono>
#include <system_error>

#include "app/files/names.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/try.h"
#include "base/win_files.h"
#include "base/win_text.h"
#include "term/term.h"

namespace app::files {

namespace fs = std::filesystem;

namespace {

base::Error winErr(std::string_view call, const fs::path& p) {
  return base::Error(base::Sprintf("%s %s: %s", call, base::UTF8(p), base::win::ErrorText(::GetLastError())));
}

// Copies one regular file: written to a hidden name beside `dst`, then moved
// to `dst`, which must not exist (the move refuses to replace it); the
// hidden name goes in every case.
base::Result<void> copyFile(const fs::path& src, const fs::path& dst) {
  if (base::win::Exists(dst)) return base::Fail(base::Error(base::Sprintf("create %s: file exists", base::UTF8(dst))));
  fs::path part = dst.parent_path() / L".";
  part += dst.filename().native() + L".part";
  // A link in the source tree is copied as nothing: staged batches hold
  // only folders and files, and a link could lead anywhere.
  if (!::CopyFileExW(src.c_str(), part.c_str(), nullptr, nullptr, nullptr,
                     COPY_FILE_FAIL_IF_EXISTS | COPY_FILE_COPY_SYMLINK)) {
    return base::Fail(winErr("copy", src));
  }
  if (!::MoveFileExW(part.c_str(), dst.c_str(), MOVEFILE_WRITE_THROUGH)) {
    base::Error e = winErr("rename", dst);
    ::DeleteFileW(part.c_str());
    return base::Fail(std::move(e));
  }
  return {};
}

// Depth first, each folder before its contents; the first error ends it.
base::Result<void> copyTree(const fs::path& src, const fs::path& dst) {
  const DWORD a = ::GetFileAttributesW(src.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return base::Fail(winErr("stat", src));
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {};
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A link (or junction) at `dst` is refused, never copied into: the files
    // would land wherever it leads.
    TRY(base::win::MakeRealDir(dst));
    std::error_code ec;
    fs::directory_iterator it(src, ec);
    if (ec) return base::Fail(base::Error(base::Sprintf("open %s: %s", base::UTF8(src), ec.message())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      TRY(copyTree(it->path(), dst / it->path().filename()));
    }
    if (ec) return base::Fail(base::Error(base::Sprintf("read %s: %s", base::UTF8(src), ec.message())));
    return {};
  }
  return copyFile(src, dst);
}

}  // namespace

fs::path UniquePath(const fs::path& dir, std::string_view name) {
  fs::path p = dir / base::PathFromUTF8(name);
  if (!base::win::Exists(p)) return p;
  auto [stem, ext] = SplitExt(name);
  for (int n = 1; n <= 9999; ++n) {
    p = dir / base::PathFromUTF8(base::Sprintf("%s (%d)%s", stem, n, ext));
    if (!base::win::Exists(p)) return p;
  }
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return dir / base::PathFromUTF8(base::Sprintf("%s (%d)%s", stem, now, ext));
}

base::Result<void> MoveItem(const fs::path& src, const fs::path& dst) {
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces what is at
  // `dst`; across volumes it fails and the copy below takes over.
  if (!base::win::Exists(dst) && ::MoveFileExW(src.c_str(), dst.c_str(), 0)) return {};
  TRY(copyTree(src, dst));
  std::error_code ec;
  fs::remove_all(src, ec);
  if (ec) term::Debugf("moved %s but could not remove it: %s", base::UTF8(src), ec.message());
  return {};
}

void SetTime(const fs::path& path, int64_t unix_seconds) { base::win::SetTimes(path, unix_seconds); }

}  // namespace app::files
