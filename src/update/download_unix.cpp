// The update folder on Linux and the file steps of a download.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/system.h"
#include "base/try.h"
#include "update/download_files.h"
#include "update/release.h"

namespace update {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

}  // namespace

std::string Dir() {
  fs::path cache = env("XDG_CACHE_HOME");
  if (cache.empty() || !cache.is_absolute()) {
    const std::string home = env("HOME");
    cache = home.empty() ? fs::path() : fs::path(home) / ".cache";
  }
  if (cache.empty()) {
    cache = env("TMPDIR");
    if (cache.empty()) cache = "/tmp";
  }
  return (cache / "KestrelPass" / "update").string();
}

void Clean() {
  std::error_code ec;
  fs::remove_all(Dir(), ec);
}

namespace detail {

// The folder is kept this user's own (mode 0700, not a symbolic link): the
// file is later run or copied over the program from there, so no other user
// may swap it in between.
base::Result<fs::path> MakeUpdateDir() {
  const fs::path dir = Dir();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  if (ec) return base::Fail(base::Errorf("mkdir %s: %s", dir.parent_path().string(), ec.message()));
  if (auto made = base::system::Mkdir(dir, 0700); !made && made.error().Errno() != EEXIST) {
    return base::Fail(made.error());
  }
  const struct stat st = TRY(base::system::Lstat(dir));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::Fail(base::Errorf("%s is not a folder of this user", dir.string()));
  }
  if ((st.st_mode & 07777) != 0700) TRY(base::system::Chmod(dir, 0700));
  return dir;
}

base::Result<base::Fd> CreatePart(const fs::path& path) {
  return base::system::Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

base::Result<void> RenamePart(const fs::path& from, const fs::path& to) { return base::system::Rename(from, to); }

}  // namespace detail
}  // namespace update
