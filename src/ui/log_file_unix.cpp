#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "ui/log_file.h"

namespace ui::detail {

int OpenLog(const std::filesystem::path& path) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kLogRotateSize) {
    std::filesystem::path old = path;
    old += ".old";
    // Only a log that really moved aside is begun anew; otherwise keep
    // appending rather than lose its lines.
    if (std::rename(path.c_str(), old.c_str()) == 0) flags |= O_TRUNC;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void WriteLog(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

void CloseLog(int fd) { ::close(fd); }

}  // namespace ui::detail
