#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <system_error>

#include "base/fd.h"
#include "base/system.h"
#include "term/log_file.h"

namespace term::detail {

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
  // Opened with delete sharing, as a POSIX descriptor is: a log that passes
  // its limit during a run is moved aside while it is still open.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           (flags & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_APPEND);
  if (fd < 0) ::CloseHandle(h);
  return fd;
}

void WriteLog(int fd, std::string_view data) {
  // A log line that cannot be written has nowhere to be reported.
  static_cast<void>(base::system::WriteAll(fd, data));
}

void CloseLog(int fd) { static_cast<void>(base::Fd(fd).Close()); }

}  // namespace term::detail
