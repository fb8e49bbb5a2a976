#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "entry/std_fds.h"

namespace entry {

namespace {

// Written once by KeepStandardDescriptors before any thread starts.
bool stdin_given = true;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

}  // namespace

void KeepStandardDescriptors() {
  stdin_given = isOpen(STDIN_FILENO);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (isOpen(fd)) continue;
    // Not close-on-exec: a program we start should find them open too.
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) continue;
    // open() takes the lowest free number, which is this one.
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
}

bool StdinGiven() { return stdin_given; }

}  // namespace entry
