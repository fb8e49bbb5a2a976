#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/fd.h"
#include "base/system.h"
#include "term/log_file.h"

namespace term::detail {

int OpenLog(const std::filesystem::path& path) {
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  if (auto st = base::system::Stat(path); st && st->st_size > kLogRotateSize) {
    std::filesystem::path old = path;
    old += ".old";
    // Only a log that really moved aside is begun anew; otherwise keep
    // appending rather than lose its lines.
    if (base::system::Rename(path, old)) flags |= O_TRUNC;
  }
  auto fd = base::system::Open(path, flags, 0600);
  return fd ? fd->Release() : -1;
}

void WriteLog(int fd, std::string_view data) {
  // A log line that cannot be written has nowhere to be reported.
  static_cast<void>(base::system::WriteAll(fd, data));
}

void CloseLog(int fd) { static_cast<void>(base::Fd(fd).Close()); }

}  // namespace term::detail
