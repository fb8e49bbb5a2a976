// Console input: one buffered reader over a file descriptor, read under the
// input lock. A stop token makes the wait cancellable through a wake pipe.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "base/system.h"
#include "base/utf8.h"
#include "i18n/i18n.h"
#include "ui/input.h"
#include "ui/ui.h"

namespace ui {
namespace {

constexpr size_t kReadChunk = 4096;

struct Input {
  std::mutex mu;    // The input lock, a leaf.
  int fd = 0;       // Guarded by mu.
  std::string buf;  // Read but not yet returned. Guarded by mu.
};

Input& input() {
  // Never freed: a reader may still wait on it while the process exits.
  static Input* in = new Input;
  return *in;
}

// A self-pipe that a stop callback writes to, so poll() wakes on a stop.
class WakePipe {
 public:
  WakePipe() {
    if (auto ends = base::system::Pipe(O_CLOEXEC | O_NONBLOCK)) ends_ = std::move(*ends);
  }
  bool Ok() const { return ends_.read.Valid(); }
  int ReadEnd() const { return ends_.read.Get(); }
  void Wake() {
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(ends_.write.Get(), &b, 1);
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

std::expected<std::string, base::Error> ReadLine(std::stop_token stop) {
  Input& in = input();
  std::lock_guard lock(in.mu);
  for (;;) {
    if (size_t nl = in.buf.find('\n'); nl != std::string::npos) {
      std::string line(base::utf8::TrimSpace(std::string_view(in.buf).substr(0, nl)));
      in.buf.erase(0, nl + 1);
      return line;
    }
    if (stop.stop_possible() && !waitReadable(in.fd, stop)) {
      return base::Fail(base::Error(kErrCancelled, std::string(i18n::T("입력을 기다리다 취소되었습니다"))));
    }
    char chunk[kReadChunk];
    ssize_t n = ::read(in.fd, chunk, sizeof chunk);
    if (n > 0) {
      in.buf.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking input: wait here unless the top of the loop does.
      if (!stop.stop_possible()) waitReadable(in.fd, stop);
      continue;
    }
    std::optional<base::Error> err;
    if (n == 0) {
      err.emplace(kErrEndOfInput, std::string(i18n::T("입력이 끝났습니다")));
    } else {
      err.emplace(base::Error::FromSyscall("read", errno));
    }
    // What came before the end is the last line; the end is reported next.
    if (!in.buf.empty()) {
      std::string line(base::utf8::TrimSpace(in.buf));
      in.buf.clear();
      return line;
    }
    return base::Fail(*err);
  }
}

void SetInput(int fd) {
  Input& in = input();
  std::lock_guard lock(in.mu);
  in.fd = fd;
  in.buf.clear();
}

namespace detail {

void ResetInput() { SetInput(0); }

}  // namespace detail
}  // namespace ui
