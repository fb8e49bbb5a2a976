#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

#include "base/system.h"

namespace {

using base::system::PipeEnds;

TEST(System, ErrorsNameTheCallAndCarryErrno) {
  struct Case {
    std::string call;
    int err;
    std::function<base::Result<void>()> run;
  };
  auto drop = [](auto result) -> base::Result<void> {
    if (!result) return base::Fail(result.error());
    return {};
  };
  const Case cases[] = {
      {"open", ENOENT, [&] { return drop(base::system::Open("/nonexistent-kp/x", O_RDONLY | O_CLOEXEC)); }},
      {"pipe2", EINVAL, [&] { return drop(base::system::Pipe(-1)); }},
      {"eventfd", EINVAL, [&] { return drop(base::system::EventFd(0, -1)); }},
      {"socket", EAFNOSUPPORT, [&] { return drop(base::system::Socket(-1, SOCK_STREAM, 0)); }},
      {"poll", EINVAL, [&] { return drop(base::system::Poll(nullptr, std::size_t{1} << 30, 0)); }},
      {"read", EBADF,
       [&] {
         char b[4];
         return drop(base::system::Read(-1, b));
       }},
      {"write", EBADF, [&] { return drop(base::system::Write(-1, std::span<const char>("x", 1))); }},
      {"write", EBADF, [&] { return base::system::WriteAll(-1, "x"); }},
      {"fcntl", EBADF, [&] { return base::system::SetNonBlocking(-1); }},
      {"fsync", EBADF, [&] { return base::system::Fsync(-1); }},
      {"fchmod", EBADF, [&] { return base::system::Fchmod(-1, 0600); }},
      {"mkdir", ENOENT, [&] { return base::system::Mkdir("/nonexistent-kp/x", 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto result = c.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), c.call + ": " + std::generic_category().message(c.err));
    EXPECT_EQ(result.error().Errno(), c.err);
  }
}

TEST(System, PipeCarriesDataAndPollSeesIt) {
  auto pipe = base::system::Pipe(O_CLOEXEC);
  ASSERT_TRUE(pipe.has_value()) << pipe.error().Text();
  EXPECT_TRUE(base::system::SetNonBlocking(pipe->read.Get()).has_value());
  EXPECT_TRUE(::fcntl(pipe->read.Get(), F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(pipe->read.Get(), F_GETFD) & FD_CLOEXEC);

  pollfd p{pipe->read.Get(), POLLIN, 0};
  EXPECT_EQ(base::system::Poll(&p, 1, 0).value(), 0);
  char buf[16];
  auto empty = base::system::Read(pipe->read.Get(), buf);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Errno(), EAGAIN);

  ASSERT_TRUE(base::system::WriteAll(pipe->write.Get(), "hello").has_value());
  EXPECT_EQ(base::system::Poll(&p, 1, 0).value(), 1);
  EXPECT_EQ(base::system::Read(pipe->read.Get(), buf).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");

  ASSERT_TRUE(pipe->write.Close().has_value());
  EXPECT_EQ(base::system::Read(pipe->read.Get(), buf).value(), 0u);  // The end.
}

TEST(System, EventFdCounts) {
  auto fd = base::system::EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_TRUE(fd.has_value()) << fd.error().Text();
  const uint64_t two = 2;
  ASSERT_EQ(base::system::Write(fd->Get(), std::span(reinterpret_cast<const char*>(&two), sizeof two)).value(), 8u);
  uint64_t got = 0;
  ASSERT_EQ(base::system::Read(fd->Get(), std::span(reinterpret_cast<char*>(&got), sizeof got)).value(), 8u);
  EXPECT_EQ(got, 2u);
}

TEST(System, OpenCreatesWithModeAndSyncs) {
  const std::string path = ::testing::TempDir() + "kp-system-open-test";
  ::unlink(path.c_str());
  auto fd = base::system::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_TRUE(fd.has_value()) << fd.error().Text();
  EXPECT_TRUE(base::system::WriteAll(fd->Get(), "x").has_value());
  EXPECT_TRUE(base::system::Fchmod(fd->Get(), 0640).has_value());
  EXPECT_TRUE(base::system::Fsync(fd->Get()).has_value());
  EXPECT_TRUE(fd->Close().has_value());
  auto again = base::system::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Errno(), EEXIST);
  ::unlink(path.c_str());
}

}  // namespace
