/* The program of the test AppImages that check_release.py makes around the
 * real AppImage runtime. It writes what it was started with to the file
 * named by KP_PROBE_REPORT, one line each:
 *
 *   appdir PATH        the APPDIR the runtime gave it
 *   fd N TARGET        each open descriptor and what it refers to
 *   fd N closed        for 0, 1 and 2 when they are closed
 *
 * It looks at its descriptors before it opens anything, because the first
 * descriptor it opened would take the lowest closed number. With
 * KP_PROBE_UNLINK set it then removes that file, to change the system
 * under the runtime while the program runs. It is linked statically so that
 * it runs in a root folder without the C library's files. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kMaxFd = 1024 };

int main(void) {
  static char targets[kMaxFd][PATH_MAX];
  static int open_fd[kMaxFd];
  for (int fd = 0; fd < kMaxFd; fd++) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, targets[fd], sizeof targets[fd] - 1);
    open_fd[fd] = n >= 0;
    if (n >= 0) targets[fd][n] = '\0';
  }
  const char* path = getenv("KP_PROBE_REPORT");
  if (path == NULL) return 2;
  FILE* report = fopen(path, "we");
  if (report == NULL) return 3;
  const char* appdir = getenv("APPDIR");
  fprintf(report, "appdir %s\n", appdir != NULL ? appdir : "");
  for (int fd = 0; fd < kMaxFd; fd++) {
    if (open_fd[fd]) {
      fprintf(report, "fd %d %s\n", fd, targets[fd]);
    } else if (fd <= 2) {
      fprintf(report, "fd %d closed\n", fd);
    }
  }
  if (fclose(report) != 0) return 3;
  const char* doomed = getenv("KP_PROBE_UNLINK");
  if (doomed != NULL && *doomed != '\0' && unlink(doomed) != 0) {
    perror(doomed);
    return 4;
  }
  return 0;
}
