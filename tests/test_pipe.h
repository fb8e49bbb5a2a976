// pipe(), read(), write() and close() for tests on every system: the C
// library's descriptors serve on Windows, where pipe() is called _pipe().
#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

inline int pipe(int fds[2]) { return ::_pipe(fds, 65536, _O_BINARY); }
#else
#include <unistd.h>
#endif
