// Standard output on Windows, written with WriteFile on the handle that is
// standard output at the time of each write: the entry may attach to a
// console or create one after start, and a program started from the desktop
// has no standard output at all, in which case the output is discarded.
#include <windows.h>

#include <climits>
#include <streambuf>

#include "term/console_out.h"

namespace term::detail {
namespace {

class HandleBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // Nowhere to write: count it as written, so callers carry on.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return n;
    std::streamsize done = 0;
    while (done < n) {
      const DWORD want = static_cast<DWORD>(std::min<std::streamsize>(n - done, INT_MAX));
      DWORD wrote = 0;
      if (!::WriteFile(h, s + done, want, &wrote, nullptr) || wrote == 0) break;
      done += wrote;
    }
    return done;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }
};

}  // namespace

std::ostream* ConsoleOut() {
  // Never destroyed: the output task may write while the process exits.
  static std::ostream* out = new std::ostream(new HandleBuf);
  return out;
}

}  // namespace term::detail
