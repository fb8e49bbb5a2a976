// Console input on Windows: one buffered reader over the handle behind a C
// library descriptor, read under the input lock. A stop token makes the wait
// cancellable: a pipe is looked at between waits on a stop event, a console
// is waited on together with that event.

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <span>

#include "term/console_text_windows.h"
#include "term/input_read.h"

namespace term {
namespace {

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

namespace detail {

ReadStep ReadSome(int fd, std::span<char> chunk, std::stop_token stop) {
  // A negative descriptor is never looked up: the C library may treat it as
  // a fault of the program rather than answer an error.
  const auto h = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) {
    return Step(ReadStep::Kind::kFail, 0, base::Error::FromSyscall("read", EBADF));
  }
  if (stop.stop_possible() && !waitReadable(h, stop)) return Step(ReadStep::Kind::kCancelled);
  if (win::IsConsole(h)) {
    // Read as UTF-16 and handed on as UTF-8: a read of bytes would give
    // the console's code page, in which most of the world's text (Korean
    // among it) cannot be typed. Guarded by the input lock, as every read.
    static wchar_t pending_high = 0;
    const long got = win::ReadConsoleText(h, chunk, pending_high);
    if (got > 0) return Step(ReadStep::Kind::kData, static_cast<size_t>(got));
    if (got == 0) return Step(ReadStep::Kind::kEnd);
    const DWORD code = ::GetLastError();
    return Step(ReadStep::Kind::kBroken, 0,
                base::Error::FromSyscall("read", code == ERROR_INVALID_HANDLE ? EBADF : EIO));
  }
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(chunk.size(), UINT_MAX));
  const BOOL ok = ::ReadFile(h, chunk.data(), want, &n, nullptr);
  const DWORD code = ok ? 0 : ::GetLastError();
  if (ok && n > 0) return Step(ReadStep::Kind::kData, n);
  // A pipe whose writer has gone ends the input like an end of file.
  if ((ok && n == 0) || code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return Step(ReadStep::Kind::kEnd);
  return Step(ReadStep::Kind::kBroken, 0, base::Error::FromSyscall("read", code == ERROR_INVALID_HANDLE ? EBADF : EIO));
}

// A Windows console's Ctrl+Z keeps ending the console's reading there.
bool LiveTerminal(int) { return false; }

}  // namespace detail
}  // namespace term
