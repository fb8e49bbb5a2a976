// Failure paths of CopyFile on file systems that refuse the copy. Tests run
// as root, where file modes stop nothing, so each case runs in a child
// process with a private mount namespace and a tmpfs of its own that is
// read-only or nearly full. Where namespaces are not available the cases are
// skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "install/install_files.h"

namespace install {
namespace {

constexpr int kSkip = 77;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs `body` in a child with a private mount namespace, a tmpfs with the
// options `tmpfs_opts` mounted at `mnt` (a fresh folder) and `outside` a
// fresh folder on the ordinary file system. The body answers "" when all
// held, else what failed; its answer comes back through a pipe.
struct Outcome {
  bool skipped = false;
  std::string failure;
};
Outcome InMountNamespace(const char* tmpfs_opts,
                         const std::function<std::string(const std::string& mnt, const std::string& outside)>& body) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kp-install-ns-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {false, "mkdtemp failed"};
  const std::string root = tmpl;
  const std::string mnt = root + "/mnt", outside = root + "/outside";
  std::filesystem::create_directories(mnt);
  std::filesystem::create_directories(outside);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {false, "pipe failed"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(kSkip);
    // Mounts made here must not reach the parent's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(kSkip);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, tmpfs_opts) != 0) ::_exit(kSkip);
    const std::string failure = body(mnt, outside);
    if (!failure.empty()) (void)!::write(fds[1], failure.data(), failure.size());
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string failure;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) failure.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSkip) return {true, ""};
  if (!WIFEXITED(status)) return {false, "child ended abnormally"};
  if (WEXITSTATUS(status) != 0 && failure.empty()) return {false, "child failed without a word"};
  return {false, failure};
}

// What every failure must leave: an error, the old target, no ".new".
std::string CheckFailedCopy(const base::Result<void>& r, const std::string& dst, const std::string& old_text,
                            int want_errno) {
  if (r) return "the copy reported success";
  if (r.error().Errno() != want_errno)
    return "unexpected error: " + r.error().Text() + " (want " + std::strerror(want_errno) + ")";
  if (ReadAll(dst) != old_text) return "the old target was changed";
  if (std::filesystem::exists(dst + ".new")) return "the partial copy stayed behind";
  return "";
}

TEST(CopyFileFailures, OnAFileSystemThatCannotTakeTheCopy) {
  struct Case {
    const char* what;
    const char* tmpfs_opts;
    bool read_only;   // the tmpfs is made read-only after the old target is in place
    size_t new_size;  // bytes of the new program
    int want_errno;
  } cases[] = {
      {"read-only file system", "size=1m", true, 1000, EROFS},
      {"full file system", "size=64k", false, 4 << 20, ENOSPC},
  };
  for (const auto& c : cases) {
    Outcome o = InMountNamespace(c.tmpfs_opts, [&](const std::string& mnt, const std::string& outside) {
      const std::string src = outside + "/new", dst = mnt + "/prog";
      const std::string old_text = "old program";
      WriteFile(src, std::string(c.new_size, 'n'));
      WriteFile(dst, old_text);
      if (c.read_only && ::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return std::string("remount read-only: ") + std::strerror(errno);
      return CheckFailedCopy(CopyFile(src, dst, 0755), dst, old_text, c.want_errno);
    });
    if (o.skipped) GTEST_SKIP() << "mount namespaces are not available here";
    EXPECT_EQ(o.failure, "") << c.what;
  }
}

TEST(CopyFileFailures, ACopyThatFitsStillReplacesTheTarget) {
  // The same small tmpfs takes a copy that fits: what failed above was the
  // lack of room, not the place.
  Outcome o = InMountNamespace("size=64k", [](const std::string& mnt, const std::string& outside) {
    const std::string src = outside + "/new", dst = mnt + "/prog";
    WriteFile(src, std::string(16 << 10, 'n'));
    WriteFile(dst, "old program");
    auto r = CopyFile(src, dst, 0755);
    if (!r) return "copy failed: " + r.error().Text();
    if (ReadAll(dst) != std::string(16 << 10, 'n')) return std::string("the target was not replaced");
    if (std::filesystem::exists(dst + ".new")) return std::string("the copy stayed under its temporary name");
    return std::string();
  });
  if (o.skipped) GTEST_SKIP() << "mount namespaces are not available here";
  EXPECT_EQ(o.failure, "");
}

}  // namespace
}  // namespace install
