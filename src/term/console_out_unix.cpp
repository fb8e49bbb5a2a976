#include <unistd.h>

#include <streambuf>

#include "base/system.h"
#include "term/console_out.h"

namespace term::detail {
namespace {

class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize done = 0;
    while (done < n) {
      auto w = base::system::Write(fd_, std::span(s + done, static_cast<size_t>(n - done)));
      if (!w || *w == 0) break;
      done += static_cast<std::streamsize>(*w);
    }
    return done;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  int fd_;
};

}  // namespace

std::ostream* ConsoleOut() {
  // Never destroyed: the output task may write while the process exits.
  static std::ostream* out = new std::ostream(new FdBuf(STDOUT_FILENO));
  return out;
}

}  // namespace term::detail
