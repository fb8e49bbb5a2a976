#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/fd.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"
#include "install/install_files.h"

namespace install {

namespace {

bool statOf(const std::string& path, struct stat& st) {
  if (path.empty()) return false;
  auto got = base::system::Stat(path);
  if (got) st = *got;
  return got.has_value();
}

// The folder that holds `path`, for syncing the rename into it.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename in `folder` durable. A file system that cannot sync a
// folder (EINVAL) has nothing more to do for it.
base::Result<void> syncFolder(const std::string& folder) {
  base::Fd dir = TRY(base::system::Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (auto synced = base::system::Fsync(dir.Get()); !synced && synced.error().Errno() != EINVAL) {
    return base::Fail(synced.error());
  }
  return dir.Close();
}

}  // namespace

bool Same(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (!statOf(a, sa) || !statOf(b, sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SameDir(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  char ra[PATH_MAX], rb[PATH_MAX];
  if (::realpath(a.c_str(), ra) == nullptr || ::realpath(b.c_str(), rb) == nullptr) return false;
  return Same(ra, rb);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return statOf(path, st) && S_ISREG(st.st_mode);
}

namespace {

// Puts the bytes that `fill` writes into "<dst>.new" and renames that over
// `dst`, so `dst` is at every moment either the old file or the new one.
template <class Fill>
base::Result<void> replaceFile(const std::string& dst, unsigned mode, Fill&& fill) {
  const std::string tmp = dst + ".new";
  base::Fd out = TRY(base::system::Open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  // Until the rename, a failure leaves no half-written copy behind.
  base::ScopeExit remove_tmp([&tmp] { static_cast<void>(base::system::Unlink(tmp)); });
  TRY(fill(out.Get()));
  // A mode given at creation is cut by the umask; the file gets exactly it.
  TRY(base::system::Fchmod(out.Get(), mode));
  // The bytes must be on disk before the name points at them, or a power
  // loss after the rename could leave an empty or partial program.
  TRY(base::system::Fsync(out.Get()));
  TRY(out.Close());
  // rename() replaces the target in one step. The target is never removed
  // first: a failed rename would then leave no program at all.
  TRY(base::system::Rename(tmp, dst));
  remove_tmp.Cancel();
  return syncFolder(folderOf(dst));
}

}  // namespace

base::Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (Same(src, dst)) return {};
  base::Fd in = TRY(base::system::Open(src, O_RDONLY | O_CLOEXEC));
  return replaceFile(dst, mode, [&in](int out) -> base::Result<void> {
    char buf[65536];
    for (;;) {
      const std::size_t n = TRY(base::system::Read(in.Get(), buf));
      if (n == 0) return {};
      TRY(base::system::WriteAll(out, std::string_view(buf, n)));
    }
  });
}

base::Result<void> WriteFile(const std::string& dst, std::string_view data, unsigned mode) {
  return replaceFile(dst, mode, [data](int out) { return base::system::WriteAll(out, data); });
}

}  // namespace install
