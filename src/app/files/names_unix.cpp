// The file operations of placing received files, on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "app/files/names.h"
#include "base/fd.h"
#include "base/format.h"
#include "base/system.h"
#include "base/try.h"
#include "ui/ui.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// Whether anything, a dangling symbolic link included, is at `p`. A test
// that fails for any other reason than "not there" counts as taken.
bool taken(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) return true;
  return errno != ENOENT;
}

base::Error sysErr(std::string_view call, const fs::path& p) {
  return base::Error::FromSyscall(base::Sprintf("%s %s", call, p.string()), errno);
}

// Copies one regular file: written to a hidden name beside `dst`, then linked
// to `dst`, which must not exist; the hidden name goes in every case.
base::Result<void> copyFile(const fs::path& src, const fs::path& dst, const struct stat& st) {
  base::Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in.Valid()) return base::Fail(sysErr("open", src));
  if (taken(dst)) return base::Fail(base::Error::FromSyscall(base::Sprintf("create %s", dst.string()), EEXIST));
  const fs::path part = dst.parent_path() / ("." + dst.filename().string() + ".part");
  base::Fd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.Valid()) return base::Fail(sysErr("create", part));
  auto fail = [&](base::Error e) -> base::Result<void> {
    ::unlink(part.c_str());
    return base::Fail(std::move(e));
  };
  std::string buf(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(in.Get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysErr("read", src));
    }
    if (n == 0) break;
    if (auto w = base::system::WriteAll(out.Get(), std::string_view(buf.data(), static_cast<size_t>(n))); !w) {
      return fail(w.error());
    }
  }
  if (::close(out.Release()) != 0) return fail(sysErr("close", part));
  const struct timespec times[2] = {st.st_mtim, st.st_mtim};
  (void)::utimensat(AT_FDCWD, part.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // link() refuses an existing destination, where rename would replace it.
  if (::link(part.c_str(), dst.c_str()) != 0) return fail(sysErr("link", dst));
  ::unlink(part.c_str());
  return {};
}

// Depth first, each folder before its contents; the first error ends it.
base::Result<void> copyTree(const fs::path& src, const fs::path& dst) {
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return base::Fail(sysErr("lstat", src));
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return base::Fail(base::Error(base::Sprintf("mkdir %s: %s", dst.string(), ec.message())));
    ::chmod(dst.c_str(), 0755);
    fs::directory_iterator it(src, ec);
    if (ec) return base::Fail(base::Error(base::Sprintf("open %s: %s", src.string(), ec.message())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      TRY(copyTree(it->path(), dst / it->path().filename()));
    }
    if (ec) return base::Fail(base::Error(base::Sprintf("read %s: %s", src.string(), ec.message())));
    return {};
  }
  if (!S_ISREG(st.st_mode)) return {};  // staged batches hold only folders and files
  return copyFile(src, dst, st);
}

}  // namespace

fs::path UniquePath(const fs::path& dir, std::string_view name) {
  fs::path p = dir / std::string(name);
  if (!taken(p)) return p;
  auto [stem, ext] = SplitExt(name);
  for (int n = 1; n <= 9999; ++n) {
    p = dir / base::Sprintf("%s (%d)%s", stem, n, ext);
    if (!taken(p)) return p;
  }
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return dir / base::Sprintf("%s (%d)%s", stem, now, ext);
}

base::Result<void> MoveItem(const fs::path& src, const fs::path& dst) {
  // A rename never replaces a folder that is there, but would replace a
  // file; the callers pass free names, and the copy below refuses.
  if (!taken(dst) && ::rename(src.c_str(), dst.c_str()) == 0) return {};
  TRY(copyTree(src, dst));
  std::error_code ec;
  fs::remove_all(src, ec);
  if (ec) ui::Debugf("moved %s but could not remove it: %s", src.string(), ec.message());
  return {};
}

void SetTime(const fs::path& path, int64_t unix_seconds) {
  if (unix_seconds <= 0) return;
  struct timespec t;
  t.tv_sec = static_cast<time_t>(unix_seconds);
  t.tv_nsec = 0;
  const struct timespec times[2] = {t, t};
  (void)::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace app
