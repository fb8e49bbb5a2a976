#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/fd.h"

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A fresh pipe; the test owns both raw ends.
struct RawPipe {
  int read = -1;
  int write = -1;
  RawPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read = fds[0];
    write = fds[1];
  }
};

TEST(Fd, ClosesOnDestruction) {
  RawPipe p;
  { base::Fd r(p.read); }
  EXPECT_FALSE(IsOpen(p.read));
  ::close(p.write);
}

// A descriptor number is reused as soon as it is free, so closing twice
// would close somebody else's descriptor. Each case frees the number, puts an
// unrelated descriptor there, and checks the remaining owner leaves it alone.
TEST(Fd, ClosesExactlyOnce) {
  struct Case {
    const char* name;
    void (*act)(base::Fd& holder, int fd);  // Leaves `fd` closed, `holder` to be destroyed.
  };
  const Case cases[] = {
      {"moved from", [](base::Fd& holder, int) { base::Fd taker(std::move(holder)); }},
      {"move-assigned from",
       [](base::Fd& holder, int) {
         base::Fd taker;
         taker = std::move(holder);
       }},
      {"closed with Close()", [](base::Fd& holder, int) { EXPECT_TRUE(holder.Close().has_value()); }},
      {"reset", [](base::Fd& holder, int) { holder.Reset(); }},
      {"released", [](base::Fd& holder, int fd) { EXPECT_EQ(::close(holder.Release()), 0) << fd; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPipe p;
    {
      base::Fd holder(p.read);
      c.act(holder, p.read);
      EXPECT_FALSE(holder.Valid());
      EXPECT_FALSE(IsOpen(p.read));
      // Someone else's descriptor now has the freed number.
      ASSERT_EQ(::dup2(p.write, p.read), p.read);
    }
    EXPECT_TRUE(IsOpen(p.read));
    ::close(p.read);
    ::close(p.write);
  }
}

TEST(Fd, MoveAssignmentClosesTheOldDescriptor) {
  RawPipe p;
  base::Fd a(p.read);
  base::Fd b(p.write);
  a = std::move(b);
  EXPECT_FALSE(IsOpen(p.read));
  EXPECT_EQ(a.Get(), p.write);
  EXPECT_EQ(b.Get(), -1);
  a = std::move(a);  // Self-assignment keeps the descriptor.
  EXPECT_TRUE(IsOpen(p.write));
}

TEST(Fd, ResetTakesTheNewDescriptor) {
  RawPipe p;
  base::Fd fd(p.read);
  fd.Reset(p.write);
  EXPECT_FALSE(IsOpen(p.read));
  EXPECT_TRUE(IsOpen(p.write));
  EXPECT_EQ(fd.Get(), p.write);
}

TEST(Fd, CloseReportsTheCallAndErrno) {
  base::Fd none;
  EXPECT_TRUE(none.Close().has_value());
  base::Fd bad(1'000'000);  // Far above any descriptor this process has.
  auto closed = bad.Close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Errno(), EBADF);
  EXPECT_TRUE(closed.error().Text().starts_with("close: ")) << closed.error().Text();
  EXPECT_FALSE(bad.Valid());
}

}  // namespace
