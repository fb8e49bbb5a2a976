#include "platform/linux/console_title_linux.h"

#include <unistd.h>

#include <string>

#include "base/format.h"
#include "base/system.h"

namespace platform {

void SetTitle(std::string_view text) { SetTitleOn(STDOUT_FILENO, text); }

void SetTitleOn(int fd, std::string_view text) {
  if (isatty(fd) == 0) return;
  // Built whole and written at once, so the sequence does not mix with a
  // console line written by another thread.
  const std::string seq = "\x1b]0;" + base::StripControl(text) + "\a";
  // A title that cannot be written is no failure of the program.
  static_cast<void>(base::system::WriteAll(fd, seq));
}

}  // namespace platform
