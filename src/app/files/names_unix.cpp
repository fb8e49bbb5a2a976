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
#include "term/term.h"

namespace app::files {

namespace fs = std::filesystem;

namespace {

// Whether anything, a dangling symbolic link included, is at `p`. A test
// that fails for any other reason than "not there" counts as taken.
bool taken(const fs::path& p) {
  auto st = base::system::Lstat(p);
  return st || st.error().Errno() != ENOENT;
}

base::Error sysErr(std::string_view call, const fs::path& p, const base::Error& err) {
  return base::system::About(call, p.string(), err);
}

// Copies one regular file: written to a hidden name beside `dst`, then linked
// to `dst`, which must not exist; the hidden name goes in every case.
base::Result<void> copyFile(const fs::path& src, const fs::path& dst, const struct stat& st) {
  auto in = base::system::Open(src, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (!in) return base::Fail(sysErr("open", src, in.error()));
  if (taken(dst)) return base::Fail(base::Error::FromSyscall(base::Sprintf("create %s", dst.string()), EEXIST));
  const fs::path part = dst.parent_path() / ("." + dst.filename().string() + ".part");
  auto out = base::system::Open(part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (!out) return base::Fail(sysErr("create", part, out.error()));
  auto fail = [&](base::Error e) -> base::Result<void> {
    static_cast<void>(base::system::Unlink(part));
    return base::Fail(std::move(e));
  };
  std::string buf(1 << 16, '\0');
  for (;;) {
    auto n = base::system::Read(in->Get(), buf);
    if (!n) return fail(sysErr("read", src, n.error()));
    if (*n == 0) break;
    if (auto w = base::system::WriteAll(out->Get(), std::string_view(buf.data(), *n)); !w) return fail(w.error());
  }
  if (auto closed = out->Close(); !closed) return fail(sysErr("close", part, closed.error()));
  const struct timespec times[2] = {st.st_mtim, st.st_mtim};
  (void)::utimensat(AT_FDCWD, part.c_str(), times, AT_SYMLINK_NOFOLLOW);
  // link() refuses an existing destination, where rename would replace it.
  if (auto linked = base::system::Link(part, dst); !linked) return fail(sysErr("link", dst, linked.error()));
  static_cast<void>(base::system::Unlink(part));
  return {};
}

// Depth first, each folder before its contents; the first error ends it.
base::Result<void> copyTree(const fs::path& src, const fs::path& dst) {
  auto got = base::system::Lstat(src);
  if (!got) return base::Fail(sysErr("lstat", src, got.error()));
  const struct stat& st = *got;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return base::Fail(base::Error(base::Sprintf("mkdir %s: %s", dst.string(), ec.message())));
    static_cast<void>(base::system::Chmod(dst, 0755));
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
  if (!taken(dst) && base::system::Rename(src, dst)) return {};
  TRY(copyTree(src, dst));
  std::error_code ec;
  fs::remove_all(src, ec);
  if (ec) term::Debugf("moved %s but could not remove it: %s", src.string(), ec.message());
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

}  // namespace app::files
