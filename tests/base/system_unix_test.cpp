#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "base/system.h"

namespace {

using base::system::PipeEnds;

TEST(System, ErrorsNameTheCallAndCarryErrno) {
  // A folder holding a file and a link to it, and a pipe that cannot seek.
  const std::filesystem::path dir = ::testing::TempDir() + "kp-system-errors";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  const std::filesystem::path file = dir / "file";
  const std::filesystem::path link = dir / "link";
  std::ofstream(file) << "x";
  std::filesystem::create_symlink(file, link);
  auto pipe = base::system::Pipe(O_CLOEXEC);
  ASSERT_TRUE(pipe.has_value());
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
      {"openat", EBADF, [&] { return drop(base::system::OpenAt(-1, "x", O_RDONLY | O_CLOEXEC)); }},
      {"openat", ELOOP, [&] { return drop(base::system::OpenAt(AT_FDCWD, link, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); }},
      {"mkdirat", EEXIST, [&] { return base::system::MkdirAt(AT_FDCWD, dir, 0700); }},
      {"unlinkat", ENOTEMPTY, [&] { return base::system::UnlinkAt(AT_FDCWD, dir, AT_REMOVEDIR); }},
      {"pread", ESPIPE,
       [&] {
         char b[4];
         return drop(base::system::Pread(pipe->read.Get(), b, 0));
       }},
      {"close", EBADF, [&] { return base::system::Close(-1); }},
      {"stat", ENOENT, [&] { return drop(base::system::Stat("/nonexistent-kp/x")); }},
      {"lstat", ENOTDIR, [&] { return drop(base::system::Lstat(file / "x")); }},
      {"fstat", EBADF, [&] { return drop(base::system::Fstat(-1)); }},
      {"chmod", ENOENT, [&] { return base::system::Chmod("/nonexistent-kp/x", 0600); }},
      {"unlink", EISDIR, [&] { return base::system::Unlink(dir); }},
      {"rename", ENOENT, [&] { return base::system::Rename("/nonexistent-kp/x", dir / "y"); }},
      {"link", EEXIST, [&] { return base::system::Link(file, file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    auto result = c.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), c.call + ": " + std::generic_category().message(c.err));
    EXPECT_EQ(result.error().Errno(), c.err);
  }
  std::filesystem::remove_all(dir);
}

TEST(System, AboutNamesWhatTheCallWasAbout) {
  auto missing = base::system::Lstat("/nonexistent-kp/x");
  ASSERT_FALSE(missing.has_value());
  const base::Error err = base::system::About("lstat", "/nonexistent-kp/x", missing.error());
  EXPECT_EQ(err.Text(), "lstat /nonexistent-kp/x: " + std::generic_category().message(ENOENT));
  EXPECT_EQ(err.Errno(), ENOENT);
}

TEST(System, FilesAreMadeMovedAndRemovedRelativeToAFolder) {
  const std::filesystem::path dir = ::testing::TempDir() + "kp-system-files";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(base::system::Mkdir(dir, 0700).has_value());
  auto folder = base::system::Open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(base::system::MkdirAt(folder->Get(), "sub", 0700).has_value());
  auto fd = base::system::OpenAt(folder->Get(), "sub/a", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_TRUE(fd.has_value()) << fd.error().Text();
  ASSERT_TRUE(base::system::WriteAll(fd->Get(), "hello").has_value());
  char buf[8];
  EXPECT_EQ(base::system::Pread(fd->Get(), buf, 1).value(), 4u);
  EXPECT_EQ(std::string(buf, 4), "ello");
  EXPECT_EQ(base::system::Fstat(fd->Get()).value().st_size, 5);
  ASSERT_TRUE(base::system::Close(fd->Release()).has_value());

  ASSERT_TRUE(base::system::Chmod(dir / "sub/a", 0640).has_value());
  EXPECT_EQ(base::system::Stat(dir / "sub/a").value().st_mode & 0777, 0640u);
  ASSERT_TRUE(base::system::Link(dir / "sub/a", dir / "b").has_value());
  ASSERT_TRUE(base::system::Rename(dir / "b", dir / "c").has_value());
  EXPECT_TRUE(S_ISREG(base::system::Lstat(dir / "c").value().st_mode));
  ASSERT_TRUE(base::system::Unlink(dir / "c").has_value());
  EXPECT_EQ(base::system::Lstat(dir / "c").error().Errno(), ENOENT);
  std::filesystem::remove_all(dir);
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
