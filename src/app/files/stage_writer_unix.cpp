#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files/stage_writer.h"
#include "base/system.h"
#include "base/try.h"

namespace app {

namespace {

base::Error sysErr(std::string_view call, std::string_view what) {
  return base::Error::FromSyscall(std::string(call) + " " + std::string(what), errno);
}

base::Result<base::Fd> openDir(int at, const std::string& name) {
  for (;;) {
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return base::Fd(fd);
    if (errno != EINTR) return base::Fail(sysErr("open", name));
  }
}

}  // namespace

base::Result<StageWriter> StageWriter::Open(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(sysErr("open", dir.string()));
  return StageWriter(base::Fd(fd), dir);
}

base::Result<base::Fd> StageWriter::dirAt(std::string_view rel) {
  base::Fd cur = TRY(openDir(dir_.Get(), "."));
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    const std::string seg(rel.substr(start, slash - start));
    start = slash + 1;
    if (seg.empty()) continue;
    if (::mkdirat(cur.Get(), seg.c_str(), 0755) != 0 && errno != EEXIST) return base::Fail(sysErr("mkdir", seg));
    cur = TRY(openDir(cur.Get(), seg));
  }
  return cur;
}

base::Result<void> StageWriter::MakeDirs(std::string_view rel) {
  TRY(dirAt(rel));
  return {};
}

base::Result<base::Fd> StageWriter::Create(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  base::Fd at = TRY(dirAt(parent));
  for (;;) {
    const int fd = ::openat(at.Get(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return base::Fd(fd);
    if (errno != EINTR) return base::Fail(sysErr("create", name));
  }
}

base::Result<void> StageWriter::Write(const base::Fd& f, std::string_view data) {
  return base::system::WriteAll(f.Get(), data);
}

base::Result<void> StageWriter::Close(base::Fd f, int64_t unix_seconds) {
  if (unix_seconds > 0) {
    struct timespec t;
    t.tv_sec = static_cast<time_t>(unix_seconds);
    t.tv_nsec = 0;
    const struct timespec times[2] = {t, t};
    (void)::futimens(f.Get(), times);
  }
  if (::close(f.Release()) != 0) return base::Fail(base::Error::FromSyscall("close", errno));
  return {};
}

}  // namespace app
