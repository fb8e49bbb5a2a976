// Reading the console input on POSIX systems. A stop token makes the wait
// cancellable through a wake pipe.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "base/system.h"
#include "term/input_read.h"

namespace term {
namespace {

// A self-pipe that a stop callback writes to, so poll() wakes on a stop.
class WakePipe {
 public:
  WakePipe() {
    if (auto ends = base::system::Pipe(O_CLOEXEC | O_NONBLOCK)) ends_ = std::move(*ends);
  }
  bool Ok() const { return ends_.read.Valid(); }
  int ReadEnd() const { return ends_.read.Get(); }
  void Wake() {
    // A full pipe already holds a wake-up.
    static_cast<void>(base::system::WriteAll(ends_.write.Get(), "x"));
  }

 private:
  base::system::PipeEnds ends_;
};

// Waits until `fd` has input (or an end or error to report). False when the
// stop token fired first.
bool waitReadable(int fd, std::stop_token stop) {
  if (!stop.stop_possible()) {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
  }
  WakePipe wake;
  if (!wake.Ok()) {
    // No pipe to wake us: look at the token between short waits.
    pollfd p{fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      if (::poll(&p, 1, 100) > 0) return true;
    }
    return false;
  }
  std::stop_callback on_stop(stop, [&wake] { wake.Wake(); });
  pollfd p[2] = {{fd, POLLIN, 0}, {wake.ReadEnd(), POLLIN, 0}};
  for (;;) {
    if (stop.stop_requested()) return false;
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (stop.stop_requested()) return false;
    if (n < 0 || p[0].revents != 0) return true;  // Let read() report a failure.
  }
}

}  // namespace

namespace detail {

ReadStep ReadSome(int fd, std::span<char> chunk, std::stop_token stop) {
  if (stop.stop_possible() && !waitReadable(fd, stop)) return Step(ReadStep::Kind::kCancelled);
  auto n = base::system::Read(fd, chunk);
  if (n && *n > 0) return Step(ReadStep::Kind::kData, *n);
  if (n) return Step(ReadStep::Kind::kEnd);
  if (n.error().Errno() == EAGAIN || n.error().Errno() == EWOULDBLOCK) {
    // A non-blocking input: wait here unless the caller's next read does.
    if (!stop.stop_possible()) waitReadable(fd, stop);
    return {};
  }
  return Step(ReadStep::Kind::kBroken, 0, n.error());
}

bool LiveTerminal(int fd) {
  if (::isatty(fd) != 1) return false;
  // A terminal that hung up reads as ended at once, every time.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return false;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace detail
}  // namespace term
