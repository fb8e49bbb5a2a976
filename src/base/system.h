// Each system call the packages share, wrapped once.
//
// A wrapper returns the call's result or an Error whose text is
// "<call>: <strerror text>" and whose Errno() is the errno, so a caller can
// add context ("open /path: ...") or branch on the errno without reading the
// global. Calls that may block are retried on EINTR where the retry cannot
// change what the caller waits for; Poll() is not (it has a time-out the
// caller computes), so EINTR comes back as an Error with Errno() == EINTR.
//
// Flags and modes are the system's own constants (<fcntl.h>, <sys/eventfd.h>,
// <poll.h>), included by the caller. Failure allocates the Error; success
// allocates nothing, so the wrappers suit paths that run often as long as
// failure there is rare (a would-block read is not rare: keep the raw call).
// Implemented for POSIX systems in system_unix.cpp and system_linux.cpp.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

struct pollfd;

#ifdef _WIN32
// Two flags the Windows C library lacks. Descriptors from Open are never
// inherited by programs started later, so O_CLOEXEC has nothing to add; with
// O_NOFOLLOW, Open refuses a link (or junction) at the path instead of
// following it.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#endif

namespace base::system {

// The two ends of a pipe.
struct PipeEnds {
  Fd read;
  Fd write;
};

// open(2), retried on EINTR.
[[nodiscard]] Result<Fd> Open(const std::filesystem::path& path, int flags, unsigned mode = 0);
// pipe2(2) with the given flags (O_CLOEXEC, O_NONBLOCK).
[[nodiscard]] Result<PipeEnds> Pipe(int flags);
// eventfd(2), Linux only.
[[nodiscard]] Result<Fd> EventFd(unsigned initial, int flags);
// socket(2).
[[nodiscard]] Result<Fd> Socket(int domain, int type, int protocol);
// poll(2) once: the number of ready descriptors, 0 on a time-out.
[[nodiscard]] Result<int> Poll(pollfd* fds, std::size_t count, int timeout_ms);
// read(2), retried on EINTR: the bytes read, 0 at the end.
[[nodiscard]] Result<std::size_t> Read(int fd, std::span<char> buf);
// write(2), retried on EINTR: the bytes written.
[[nodiscard]] Result<std::size_t> Write(int fd, std::span<const char> data);
// write(2) until all of `data` is written. A write that takes nothing is
// reported as "write: " with EIO rather than looping for ever.
[[nodiscard]] Result<void> WriteAll(int fd, std::string_view data);
// fcntl(2): adds O_NONBLOCK to the descriptor's status flags.
[[nodiscard]] Result<void> SetNonBlocking(int fd);
// fsync(2).
[[nodiscard]] Result<void> Fsync(int fd);
// fchmod(2).
[[nodiscard]] Result<void> Fchmod(int fd, unsigned mode);
// flock(2) with the operation `op` (LOCK_SH, LOCK_EX, LOCK_UN, LOCK_NB from
// <sys/file.h>), retried on EINTR.
[[nodiscard]] Result<void> Flock(int fd, int op);
// mkdir(2); the mode is cut by the umask as usual.
[[nodiscard]] Result<void> Mkdir(const std::filesystem::path& path, unsigned mode);

// The calls below are for the POSIX halves of the packages; on Windows those
// that have no plain equivalent answer ENOSYS.

// openat(2) relative to the folder `dir`, retried on EINTR.
[[nodiscard]] Result<Fd> OpenAt(int dir, const std::filesystem::path& name, int flags, unsigned mode = 0);
// mkdirat(2) relative to the folder `dir`, retried on EINTR.
[[nodiscard]] Result<void> MkdirAt(int dir, const std::filesystem::path& name, unsigned mode);
// unlinkat(2) relative to the folder `dir`; AT_REMOVEDIR in `flags` removes
// an empty folder.
[[nodiscard]] Result<void> UnlinkAt(int dir, const std::filesystem::path& name, int flags);
// pread(2), retried on EINTR: the bytes read at `offset`, 0 at the end.
[[nodiscard]] Result<std::size_t> Pread(int fd, std::span<char> buf, std::int64_t offset);
// close(2) of a descriptor that no Fd owns; never retried (see fd.h).
[[nodiscard]] Result<void> Close(int fd);
// stat(2), lstat(2) and fstat(2).
[[nodiscard]] Result<struct stat> Stat(const std::filesystem::path& path);
[[nodiscard]] Result<struct stat> Lstat(const std::filesystem::path& path);
[[nodiscard]] Result<struct stat> Fstat(int fd);
// chmod(2).
[[nodiscard]] Result<void> Chmod(const std::filesystem::path& path, unsigned mode);
// unlink(2).
[[nodiscard]] Result<void> Unlink(const std::filesystem::path& path);
// rename(2): replaces a file at `to`.
[[nodiscard]] Result<void> Rename(const std::filesystem::path& from, const std::filesystem::path& to);
// link(2): refuses a `to` that exists.
[[nodiscard]] Result<void> Link(const std::filesystem::path& from, const std::filesystem::path& to);

// A failure of one of the calls above told as "<call> <what>: <strerror
// text>", for callers that name the file or folder the call was about.
[[nodiscard]] Error About(std::string_view call, std::string_view what, const Error& err);

}  // namespace base::system
