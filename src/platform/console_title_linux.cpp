#include "platform/console_title_linux.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/format.h"

namespace platform {

void SetTitle(std::string_view text) { SetTitleOn(STDOUT_FILENO, text); }

void SetTitleOn(int fd, std::string_view text) {
  if (isatty(fd) == 0) return;
  // Built whole and written at once, so the sequence does not mix with a
  // console line written by another thread.
  const std::string seq = "\x1b]0;" + base::StripControl(text) + "\a";
  size_t done = 0;
  while (done < seq.size()) {
    const ssize_t n = write(fd, seq.data() + done, seq.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform
