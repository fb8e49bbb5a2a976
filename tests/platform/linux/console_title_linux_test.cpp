#include "platform/linux/console_title_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// A pseudo-terminal in raw mode: what is written to the terminal side is
// read back unchanged on the other.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  int Terminal() const { return slave_; }
  // Everything written so far.
  std::string Read() {
    std::string out;
    pollfd p{master_, POLLIN, 0};
    while (poll(&p, 1, out.empty() ? 5000 : 100) > 0) {
      char buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(ConsoleTitle, TitleSequenceWithoutControlCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "KestrelPass — 연결됨: a, b", "\x1b]0;KestrelPass — 연결됨: a, b\a"},
      {"a name that ends the title and starts another sequence", "x\a\x1b]0;evil\x1b[2Jy",
       "\x1b]0;x]0;evil[2Jy\a"},
      {"C1 controls and line ends", "a\xc2\x9b" "31mb\r\nc\x7f", "\x1b]0;a31mbc\a"},
      {"empty", "", "\x1b]0;\a"},
  };
  for (const Case& c : cases) {
    Pty pty;
    ASSERT_GE(pty.Terminal(), 0);
    platform::SetTitleOn(pty.Terminal(), c.text);
    EXPECT_EQ(pty.Read(), c.want) << c.what;
  }
}

TEST(ConsoleTitle, NothingGoesToAFileOrPipe) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  platform::SetTitleOn(fds[1], "KestrelPass");
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
