// Fatal-signal reports. The handler uses only async-signal-safe calls: write,
// fsync, sigaction, raise, and backtrace/backtrace_symbols_fd, whose library
// is loaded once before the handlers go in so the handler never loads it.
// That is why it calls write and fsync itself rather than through
// base/system.h, whose failures allocate.

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "term/crash_report.h"

namespace term::detail {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

std::atomic<int> g_fd{-1};
std::atomic<bool> g_reporting{false};
struct sigaction g_previous[NSIG];  // Written once, before the handlers go in.

void put(int fd, const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = ::write(fd, text, len);
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void onFatal(int sig, siginfo_t* info, void*) {
  int fd = g_fd.load();
  // A fault inside the report itself goes straight to the previous handler.
  if (fd >= 0 && !g_reporting.exchange(true)) {
    put(fd, "\n[crash] fatal ");
    put(fd, signalName(sig));
    put(fd, ", backtrace:\n");
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, fd);
    ::fsync(fd);
  }
  // Hand the signal on: a fault repeats when the handler returns, a sent
  // signal must be raised again.
  ::sigaction(sig, &g_previous[sig], nullptr);
  if (info == nullptr || info->si_code <= 0 || sig == SIGABRT) ::raise(sig);
}

void install() {
  void* warm[1];
  ::backtrace(warm, 1);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = onFatal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int sig : kSignals) ::sigaction(sig, &sa, &g_previous[sig]);
}

}  // namespace

void DirectCrashReports(int fd) {
  static std::once_flag installed;
  g_fd.store(fd);
  if (fd >= 0) std::call_once(installed, install);
}

}  // namespace term::detail
