#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include "app/install_files.h"
#include "base/fd.h"
#include "base/scope_guard.h"
#include "base/system.h"
#include "base/try.h"

namespace app::install {

namespace {

bool statOf(const std::string& path, struct stat& st) { return !path.empty() && ::stat(path.c_str(), &st) == 0; }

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

base::Result<void> CopyFile(const std::string& src, const std::string& dst, unsigned mode) {
  if (Same(src, dst)) return {};
  base::Fd in = TRY(base::system::Open(src, O_RDONLY | O_CLOEXEC));
  const std::string tmp = dst + ".new";
  base::Fd out = TRY(base::system::Open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  // Until the rename, a failure leaves no half-written copy behind.
  base::ScopeExit remove_tmp([&tmp] { ::unlink(tmp.c_str()); });
  char buf[65536];
  for (;;) {
    const std::size_t n = TRY(base::system::Read(in.Get(), buf));
    if (n == 0) break;
    TRY(base::system::WriteAll(out.Get(), std::string_view(buf, n)));
  }
  in.Reset();
  // A mode given at creation is cut by the umask; the file gets exactly it.
  TRY(base::system::Fchmod(out.Get(), mode));
  TRY(out.Close());
  ::unlink(dst.c_str());
  if (::rename(tmp.c_str(), dst.c_str()) != 0) return base::Fail(base::Error::FromSyscall("rename", errno));
  remove_tmp.Cancel();
  return {};
}

}  // namespace app::install
