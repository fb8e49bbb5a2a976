#include <fcntl.h>
#include <sys/stat.h>
#include <windows.h>

#include <system_error>

#include "base/fd.h"
#include "base/system.h"
#include "ui/log_file.h"

namespace ui::detail {

int OpenLog(const std::filesystem::path& path) {
  int flags = _O_WRONLY | _O_CREAT | _O_APPEND;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size > static_cast<std::uintmax_t>(kLogRotateSize)) {
    std::filesystem::path old = path;
    old += ".old";
    // Only a log that really moved aside is begun anew; otherwise keep
    // appending rather than lose its lines. The C library's rename does not
    // replace an existing file on Windows, so the move says so.
    if (::MoveFileExW(path.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING)) flags |= _O_TRUNC;
  }
  auto fd = base::system::Open(path, flags, 0600);
  return fd ? fd->Release() : -1;
}

void WriteLog(int fd, std::string_view data) {
  // A log line that cannot be written has nowhere to be reported.
  static_cast<void>(base::system::WriteAll(fd, data));
}

void CloseLog(int fd) { static_cast<void>(base::Fd(fd).Close()); }

}  // namespace ui::detail
