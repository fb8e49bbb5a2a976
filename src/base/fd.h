// Fd: an owned file descriptor.
//
// Move-only; the destructor closes the descriptor it holds. -1 means "none".
// Close() closes now and reports the error, for the callers that care (a
// delayed write error on a file shows up at close). The descriptor is
// closed exactly once: a failed close is never retried, because on Linux
// the descriptor is released even when close() fails with EINTR, and a second
// close could hit a descriptor another thread has just been given.
//
// Descriptors are a POSIX notion; the implementation is in fd_unix.cpp.
#pragma once

#include "base/error.h"

namespace base {

class Fd {
 public:
  Fd() = default;
  // Takes ownership of `fd` (-1 for none).
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  // The descriptor, still owned here; -1 when none.
  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it; this Fd holds none after.
  [[nodiscard]] int Release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (errors ignored) and takes `fd` instead.
  void Reset(int fd = -1) noexcept;
  // Closes the held descriptor now and reports a failure as "close: ...".
  // Holds none afterwards, whatever the outcome. Nothing held is success.
  [[nodiscard]] Result<void> Close();

 private:
  int fd_ = -1;
};

}  // namespace base
