#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/files/names.h"
#include "app/files/placing.h"
#include "base/fd.h"
#include "base/system.h"

namespace app::files {

namespace fs = std::filesystem;

Placeholder MakePlaceholder(const fs::path& dest, bool dir) {
  Placeholder p{dest, false, 0, 0};
  if (dest.empty()) return p;
  base::Result<struct stat> st;
  if (dir) {
    base::Result<void> made;
    do {
      made = base::system::Mkdir(dest, 0755);
    } while (!made && made.error().Errno() == EINTR);
    if (!made) return p;
    st = base::system::Lstat(dest);
  } else {
    auto f = base::system::Open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (!f) return p;
    st = base::system::Fstat(f->Get());
  }
  if (!st) return p;
  p.made = true;
  p.dev = st->st_dev;
  p.ino = st->st_ino;
  return p;
}

namespace {

bool emptyDir(const fs::path& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

}  // namespace

bool StillPlaceholder(const Placeholder& p) {
  if (!p.made || p.path.empty()) return false;
  auto st = base::system::Lstat(p.path);
  if (!st) return false;
  if (st->st_dev != p.dev || st->st_ino != p.ino) return false;
  if (S_ISREG(st->st_mode)) return st->st_size == 0;
  return S_ISDIR(st->st_mode) && emptyDir(p.path);
}

bool MoveOntoPlaceholder(const fs::path& staged, const Placeholder& dest) {
  return base::system::Rename(staged, dest.path).has_value();
}

}  // namespace app::files
