// The parts of the TCP socket types that are the same on every system; the
// system calls are in socket_unix.cpp and socket_windows.cpp.
#include "netx/socket.h"

#include "netx/netx_errors.h"

namespace netx {

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_), shut_(other.shut_.load()) {
  other.fd_ = -1;
  other.shut_.store(false);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    shut_.store(other.shut_.load());
    other.fd_ = -1;
    other.shut_.store(false);
  }
  return *this;
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}

base::Result<size_t> RecvWithin(Socket& sock, std::span<char> buf, Deadline deadline, std::stop_token stop) {
  for (;;) {
    const Io io = sock.Recv(buf);
    switch (io.status) {
      case Io::kDone:
        return io.n;
      case Io::kEnd:
        return size_t{0};
      case Io::kFailed:
        return base::Fail(base::Error::FromSyscall("recv", io.err));
      case Io::kAgain:
        break;
    }
    auto waited = sock.Wait(WaitFor::kRead, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == Waited::kStopped) return base::Fail(ErrorOf(kErrCancelled));
    if (*waited == Waited::kTimeout) return base::Fail(ErrorOf(kErrTimeout));
  }
}

}  // namespace netx
