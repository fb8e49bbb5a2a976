#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/page/upload_files.h"

namespace app::page {

namespace fs = std::filesystem;

namespace {

base::Error sysError(std::string_view call, const fs::path& p, int err) {
  return base::Error(std::string(call) + " " + p.string() + ": " + std::strerror(err));
}

}  // namespace

base::Result<void> MakeUploadDirs(const fs::path& base, const fs::path& rel, std::vector<fs::path>* made) {
  fs::path at = base;
  for (const auto& seg : rel) {
    at /= seg;
    if (::mkdir(at.c_str(), 0700) == 0) {
      if (made != nullptr) made->push_back(at);
      continue;
    }
    const int err = errno;
    struct stat st {};
    if (err != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return std::unexpected(sysError("mkdir", at, err == EEXIST ? ENOTDIR : err));
    }
  }
  return {};
}

bool MakeNewUploadDir(const fs::path& path) { return ::mkdir(path.c_str(), 0700) == 0; }

base::Result<base::Fd> CreateUploadFile(const fs::path& place) {
  const int fd = ::open(place.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(sysError("open", place, errno));
  return base::Fd(fd);
}

base::Result<void> WriteUploadPiece(const base::Fd& file, const fs::path& place, std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(file.Get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(sysError("write", place, n < 0 ? errno : EIO));
    piece.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> CloseUploadFile(base::Fd file, const fs::path& place) {
  if (::close(file.Release()) != 0) return std::unexpected(sysError("close", place, errno));
  return {};
}

void RemoveUploadFile(const fs::path& place) { ::unlink(place.c_str()); }

}  // namespace app::page
