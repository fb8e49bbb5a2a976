// Console input on Windows: one buffered reader over the handle behind a C
// library descriptor, read under the input lock. A stop token makes the wait
// cancellable: a pipe is looked at between waits on a stop event, a console
// is waited on together with that event.

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <optional>
#include <string>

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

// Set by a stop callback; waits use it so that a stop ends them at once.
class StopEvent {
 public:
  StopEvent() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StopEvent() {
    if (event_ != nullptr) ::CloseHandle(event_);
  }
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  bool Ok() const { return event_ != nullptr; }
  HANDLE Get() const { return event_; }
  void Set() { ::SetEvent(event_); }

 private:
  HANDLE event_;
};

// How long a wait for a pipe sleeps between looks: a pipe cannot be waited
// on, so its fill is looked at again after this or at once on a stop.
constexpr DWORD kPipeLookMs = 20;

// Waits until `h` has input (or an end or error to report). False when the
// stop token fired first.
bool waitReadable(HANDLE h, std::stop_token stop) {
  const DWORD type = ::GetFileType(h);
  if (type != FILE_TYPE_PIPE && type != FILE_TYPE_CHAR) return true;  // Files are always ready.
  StopEvent event;
  if (!event.Ok()) return !stop.stop_requested();
  std::stop_callback on_stop(stop, [&event] { event.Set(); });
  for (;;) {
    if (stop.stop_requested()) return false;
    if (type == FILE_TYPE_CHAR) {
      // A console: its handle is signalled while input events wait. A read
      // then waits for the whole line, as the console gives lines only.
      HANDLE both[2] = {h, event.Get()};
      const DWORD r = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + 1) return false;
      return true;
    }
    DWORD avail = 0;
    // A broken or failing pipe is ready too: the read reports it.
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr) || avail > 0) return true;
    ::WaitForSingleObject(event.Get(), kPipeLookMs);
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
    // A negative descriptor is never looked up: the C library may treat it
    // as a fault of the program rather than answer an error.
    const auto h = in.fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(in.fd));
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return base::Fail(base::Error::FromSyscall("read", EBADF));
    if (stop.stop_possible() && !waitReadable(h, stop)) {
      return base::Fail(base::Error(kErrCancelled, std::string(i18n::T("입력을 기다리다 취소되었습니다"))));
    }
    char chunk[kReadChunk];
    DWORD n = 0;
    const BOOL ok = ::ReadFile(h, chunk, sizeof chunk, &n, nullptr);
    const DWORD code = ok ? 0 : ::GetLastError();
    if (ok && n > 0) {
      in.buf.append(chunk, n);
      continue;
    }
    std::optional<base::Error> err;
    // A pipe whose writer has gone ends the input like an end of file.
    if ((ok && n == 0) || code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      err.emplace(kErrEndOfInput, std::string(i18n::T("입력이 끝났습니다")));
    } else {
      err.emplace(base::Error::FromSyscall("read", code == ERROR_INVALID_HANDLE ? EBADF : EIO));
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
