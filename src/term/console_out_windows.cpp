// Standard output on Windows, written to the handle that is standard output
// at the time of each write: the entry may attach to a console or create one
// after start, and a program started from the desktop has no standard output
// at all, in which case the output is discarded. A console gets the text as
// UTF-16, so that it shows as written; a redirect gets UTF-8.
#include <windows.h>

#include <streambuf>
#include <string>

#include "term/console_out.h"
#include "term/console_text_windows.h"

namespace term::detail {
namespace {

class HandleBuf : public std::streambuf {
 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // Nowhere to write: count it as written, so callers carry on.
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return n;
    return static_cast<std::streamsize>(win::WriteText(h, pending_, std::string_view(s, static_cast<size_t>(n))));
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  // The start of a character whose other bytes come with the next write.
  // The writers hold the output's write lock.
  std::string pending_;
};

}  // namespace

std::ostream* ConsoleOut() {
  // Never destroyed: the output task may write while the process exits.
  static std::ostream* out = new std::ostream(new HandleBuf);
  return out;
}

}  // namespace term::detail
