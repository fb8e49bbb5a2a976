// The steps of the settings files that differ on the POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/system.h"
#include "config/files.h"

namespace config::detail {

base::Result<void> KeepPrivate(const base::Fd& fd, const std::filesystem::path& tmp) {
  if (auto r = base::system::Fchmod(fd.Get(), 0600); !r) return base::Fail(SysError("chmod", tmp, r.error().Errno()));
  return {};
}

base::Result<void> MoveIntoPlace(const std::filesystem::path& tmp, const std::filesystem::path& path) {
  if (auto moved = base::system::Rename(tmp, path); !moved) {
    return base::Fail(SysError("rename", tmp, moved.error().Errno()));
  }
  // Make the rename itself durable. Some file systems cannot sync a folder;
  // the new file is in place by now, so that is no failure of the save.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (auto dir_fd = base::system::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    static_cast<void>(base::system::Fsync(dir_fd->Get()));
  }
  return {};
}

uint64_t ProcessNumber() { return static_cast<uint64_t>(::getpid()); }

base::Result<void> MakeDirs(const std::filesystem::path& dir) {
  std::filesystem::path sofar;
  for (const auto& part : dir) {
    sofar /= part;
    if (part.empty() || sofar == sofar.root_path()) continue;
    if (auto made = base::system::Mkdir(sofar, 0700); !made && made.error().Errno() != EEXIST) {
      return base::Fail(SysError("mkdir", sofar, made.error().Errno()));
    }
  }
  auto st = base::system::Stat(dir);
  if (!st) return base::Fail(SysError("stat", dir, st.error().Errno()));
  if (!S_ISDIR(st->st_mode)) return base::Fail(SysError("mkdir", dir, ENOTDIR));
  return {};
}

base::Result<void> MakePrivateDir(const std::filesystem::path& dir) {
  if (auto made = base::system::Mkdir(dir, 0700); !made && made.error().Errno() != EEXIST) {
    return base::Fail(SysError("mkdir", dir, made.error().Errno()));
  }
  auto st = base::system::Lstat(dir);
  if (!st) return base::Fail(SysError("lstat", dir, st.error().Errno()));
  if (!S_ISDIR(st->st_mode) || st->st_uid != ::geteuid()) return base::Fail(SysError("mkdir", dir, EEXIST));
  if ((st->st_mode & 077) != 0) {
    if (auto r = base::system::Chmod(dir, 0700); !r) return base::Fail(SysError("chmod", dir, r.error().Errno()));
  }
  return {};
}

std::filesystem::path SpareDir() {
  // /var/tmp outlasts a restart, unlike /tmp.
  return std::filesystem::path("/var/tmp") / ("KestrelPass-" + std::to_string(::geteuid()));
}

std::filesystem::path UserConfigDir() {
  // A relative XDG path is invalid by the XDG rules and is ignored.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home) / ".config";
  return {};
}

}  // namespace config::detail
