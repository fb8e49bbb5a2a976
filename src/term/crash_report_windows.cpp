// Reports of fatal faults on Windows: an unhandled-exception filter writes a
// short note with the exception code and address, then lets the system end
// the program as it would have (or the filter that was there before decide).

#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "term/crash_report.h"

namespace term::detail {
namespace {

std::atomic<int> g_fd{-1};
std::atomic<bool> g_reporting{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous = nullptr;  // Written once, before the filter goes in.

void put(int fd, const char* text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    const int n = ::_write(fd, text, static_cast<unsigned>(len));
    if (n <= 0) return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

// `value` in hexadecimal without any allocation.
void putHex(int fd, unsigned long long value) {
  char buf[19] = "0x";
  for (int i = 0; i < 16; ++i) {
    const unsigned digit = static_cast<unsigned>(value >> (60 - 4 * i)) & 0xF;
    buf[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
  }
  buf[18] = '\0';
  put(fd, buf);
}

LONG WINAPI onFatal(EXCEPTION_POINTERS* info) {
  const int fd = g_fd.load();
  if (fd >= 0 && !g_reporting.exchange(true) && info != nullptr && info->ExceptionRecord != nullptr) {
    put(fd, "\n[crash] fatal exception ");
    putHex(fd, info->ExceptionRecord->ExceptionCode);
    put(fd, " at ");
    putHex(fd, reinterpret_cast<unsigned long long>(info->ExceptionRecord->ExceptionAddress));
    put(fd, "\n");
    ::_commit(fd);
  }
  return g_previous != nullptr ? g_previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

void install() { g_previous = ::SetUnhandledExceptionFilter(onFatal); }

}  // namespace

void DirectCrashReports(int fd) {
  static std::once_flag installed;
  g_fd.store(fd);
  if (fd >= 0) std::call_once(installed, install);
}

}  // namespace term::detail
