#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files/stage_writer.h"
#include "base/system.h"
#include "base/try.h"

namespace app::files {

namespace {

base::Result<base::Fd> openDir(int at, const std::string& name) {
  auto fd = base::system::OpenAt(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return base::Fail(base::system::About("open", name, fd.error()));
  return fd;
}

}  // namespace

base::Result<StageWriter> StageWriter::Open(const std::filesystem::path& dir) {
  auto fd = base::system::Open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return base::Fail(base::system::About("open", dir.string(), fd.error()));
  return StageWriter(std::move(*fd), dir);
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
    if (auto made = base::system::MkdirAt(cur.Get(), seg, 0755); !made && made.error().Errno() != EEXIST) {
      return base::Fail(base::system::About("mkdir", seg, made.error()));
    }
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
  auto fd = base::system::OpenAt(at.Get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (!fd) return base::Fail(base::system::About("create", name, fd.error()));
  return fd;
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
  return f.Close();
}

}  // namespace app::files
