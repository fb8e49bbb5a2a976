// The FUSE mount over sets held in memory: what is shown, what is refused,
// publications replacing one another, and stopping while reads wait for
// bytes that never come. Needs /dev/fuse (the tests run as root).
#include "platform/linux/vfile_mount_linux.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/process.h"
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A set whose bytes are in memory; reads wait until `Give` has made enough
// of them available, or the file is closed.
class MemorySet final : public vfile::Set {
 public:
  MemorySet(std::vector<vfile::Item> items, std::vector<std::string> data, bool all_there = true)
      : Set(std::move(items)), data_(std::move(data)), avail_(all_there ? INT64_MAX : 0) {}

  base::Result<std::shared_ptr<vfile::File>> Open(int64_t index) override {
    if (index < 0 || static_cast<size_t>(index) >= Items().size() || Items()[index].Dir) {
      return base::Fail(base::Error("not a file"));
    }
    return std::make_shared<MemFile>(this, static_cast<size_t>(index));
  }
  void Release() override {
    std::lock_guard lock(mu_);
    ++releases_;
    cv_.notify_all();
  }
  bool WaitReleased() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return releases_ > 0; });
  }
  void Give(int64_t bytes) {
    std::lock_guard lock(mu_);
    avail_ = bytes;
    cv_.notify_all();
  }
  int Releases() {
    std::lock_guard lock(mu_);
    return releases_;
  }
  // Waits until `n` reads wait for bytes at once.
  bool WaitWaiting(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 20s, [&] { return waiting_ >= n; });
  }

 private:
  class MemFile final : public vfile::File {
   public:
    MemFile(MemorySet* s, size_t i) : s_(s), i_(i) {}
    base::Result<vfile::ReadResult> ReadAt(std::span<char> buf, int64_t off) override {
      const std::string& d = s_->data_[i_];
      if (off >= static_cast<int64_t>(d.size())) return vfile::ReadResult{0, true};
      const int64_t want = std::min<int64_t>(d.size(), off + static_cast<int64_t>(buf.size()));
      std::unique_lock lock(s_->mu_);
      ++s_->waiting_;
      s_->cv_.notify_all();
      s_->cv_.wait(lock, [&] { return closed_ || s_->avail_ >= want; });
      --s_->waiting_;
      if (closed_) return base::Fail(base::Error(vfile::kErrClosed, "closed"));
      const size_t n = static_cast<size_t>(want - off);
      std::copy_n(d.data() + off, n, buf.data());
      return vfile::ReadResult{n, n < buf.size()};
    }
    base::Result<void> Close() override {
      std::lock_guard lock(s_->mu_);
      closed_ = true;
      s_->cv_.notify_all();
      return {};
    }

   private:
    MemorySet* s_;
    size_t i_;
    bool closed_ = false;  // Guarded by s_->mu_.
  };

  std::vector<std::string> data_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t avail_;
  int releases_ = 0;
  int waiting_ = 0;
};

// The clipboard in memory.
struct Clip {
  std::mutex mu;
  std::vector<std::string> files;
  uint64_t gen = 0;
  bool fail = false;
  VirtualClipOps Ops() {
    return VirtualClipOps{
        .write_files = [this](const std::vector<std::string>& p) -> base::Result<void> {
          std::lock_guard lock(mu);
          if (fail) return base::Fail(base::Error("clipboard refused"));
          files = p;
          return {};
        },
        .read_files = [this]() -> base::Result<std::vector<std::string>> {
          std::lock_guard lock(mu);
          return files;
        },
        .held_gen =
            [this] {
              std::lock_guard lock(mu);
              return gen;
            },
    };
  }
};

bool Mounted(const fs::path& folder) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + folder.string() + " ") != std::string::npos) return true;
  }
  return false;
}

class VirtualMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing: the FUSE tests are skipped";
  }
  std::shared_ptr<MemorySet> Sample(bool all_there = true) {
    return std::make_shared<MemorySet>(std::vector<vfile::Item>{{"a.txt", false, 5, 1700000000},
                                                                {"dir", true, 0, 1600000000},
                                                                {"dir/b.txt", false, 3, 0},
                                                                {"deep/x/y.txt", false, 2, 0}},
                                       std::vector<std::string>{"hello", "", "bee", "yy"}, all_there);
  }
  testing_files::TempDir tmp;
  Clip clip;
  fs::path folder = tmp.Path() / "files";
};

TEST_F(VirtualMount, ASetIsShownAsReadOnlyFilesAndItsTopsGoOnTheClipboard) {
  VirtualFiles v(folder, clip.Ops());
  auto set = Sample();
  ASSERT_TRUE(v.Publish(set));
  const fs::path top = folder / "1";
  EXPECT_EQ(clip.files, (std::vector<std::string>{(top / "a.txt").string(), (top / "dir").string()}));
  EXPECT_EQ(testing_files::ReadFile(top / "a.txt"), "hello");
  EXPECT_EQ(testing_files::ReadFile(top / "dir/b.txt"), "bee");
  // A nested item whose folders have no items of their own.
  EXPECT_EQ(testing_files::ReadFile(top / "deep/x/y.txt"), "yy");
  struct stat st {};
  ASSERT_EQ(::stat((top / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644u);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mtime, 1700000000);
  ASSERT_EQ(::stat((top / "dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755u);
  EXPECT_EQ(st.st_mtime, 1600000000);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(top)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "deep", "dir"}));

  for (int flags : {O_WRONLY, O_RDWR, O_RDONLY | O_TRUNC}) {
    errno = 0;
    EXPECT_EQ(::open((top / "a.txt").c_str(), flags), -1);
    EXPECT_EQ(errno, EROFS);
  }
  const int fd = ::open((top / "a.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[16];
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 3), 2);
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 9), 0);
  ::close(fd);
  v.Close();
  EXPECT_FALSE(Mounted(folder));
}

TEST_F(VirtualMount, ABadItemPathRefusesTheWholeSet) {
  VirtualFiles v(folder, clip.Ops());
  ASSERT_TRUE(v.Publish(Sample()));
  const auto before = clip.files;
  for (const std::string& bad : std::vector<std::string>{"", "/etc/passwd", "a/../../x", "..", "a//b", "./a", "a/.",
                                                         "x\ny", "tab\there", std::string("nul\0x", 5)}) {
    SCOPED_TRACE(bad);
    auto set = std::make_shared<MemorySet>(std::vector<vfile::Item>{{"ok.txt", false, 1, 0}, {bad, false, 1, 0}},
                                           std::vector<std::string>{"o", "b"});
    auto published = v.Publish(set);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().Text(), i18n::T("경로가 잘못되었습니다"));
    EXPECT_EQ(clip.files, before);
  }
  // Nothing new was shown: the first set is still the current one.
  EXPECT_EQ(v.Paths(), before);
  EXPECT_FALSE(fs::exists(folder / "2"));
}

TEST_F(VirtualMount, TheNextSetWithdrawsThePreviousOneAndReleasesItOnce) {
  VirtualFiles v(folder, clip.Ops());
  auto first = Sample(), second = Sample();
  ASSERT_TRUE(v.Publish(first));
  ASSERT_TRUE(v.Publish(second));
  EXPECT_FALSE(fs::exists(folder / "1"));
  EXPECT_EQ(testing_files::ReadFile(folder / "2" / "a.txt"), "hello");
  v.Close();
  // The release runs on a task of its own; Close does not release the
  // current set.
  ASSERT_TRUE(first->WaitReleased());
  EXPECT_EQ(first->Releases(), 1);
  EXPECT_EQ(second->Releases(), 0);
  // After a close a publication mounts again.
  ASSERT_TRUE(v.Publish(Sample()));
  EXPECT_EQ(testing_files::ReadFile(folder / "3" / "dir/b.txt"), "bee");
}

// A program that opened files of a set keeps reading them, and can fstat
// them, after the next set has withdrawn it, as with files unlinked while
// open; the withdrawn nodes go with their last handle.
TEST_F(VirtualMount, OpenFilesOfAWithdrawnSetStayReadableUntilTheirLastClose) {
  VirtualFiles v(folder, clip.Ops());
  auto first = Sample();
  ASSERT_TRUE(v.Publish(first));
  struct Open {
    const char* path;
    std::string data;
    int fd = -1;
  } files[] = {{"a.txt", "hello"}, {"dir/b.txt", "bee"}};
  for (Open& f : files) {
    f.fd = ::open((folder / "1" / f.path).c_str(), O_RDONLY);
    ASSERT_GE(f.fd, 0) << f.path;
    char c = 0;
    ASSERT_EQ(::pread(f.fd, &c, 1, 0), 1) << f.path;
  }
  ASSERT_TRUE(v.Publish(Sample()));
  ASSERT_TRUE(first->WaitReleased());
  // The kernel keeps names and attributes for a second; past that it asks
  // the mount again, which is where a withdrawn node used to be missing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(folder / "1"));
  for (Open& f : files) {
    SCOPED_TRACE(f.path);
    struct stat st {};
    ASSERT_EQ(::fstat(f.fd, &st), 0) << std::strerror(errno);
    EXPECT_EQ(st.st_size, static_cast<off_t>(f.data.size()));
    EXPECT_EQ(st.st_nlink, 0u);
    std::string buf(16, '\0');
    ASSERT_EQ(::pread(f.fd, buf.data(), buf.size(), 0), static_cast<ssize_t>(f.data.size())) << std::strerror(errno);
    buf.resize(f.data.size());
    EXPECT_EQ(buf, f.data);
  }
  // The detached nodes hold the set until the last handle closes.
  EXPECT_GT(first.use_count(), 1);
  ::close(files[0].fd);
  EXPECT_EQ(testing_files::ReadFile(folder / "2" / "a.txt"), "hello");
  ::close(files[1].fd);
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (first.use_count() > 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(first.use_count(), 1);
}

TEST_F(VirtualMount, AFailedClipboardWriteWithdrawsTheNewFolder) {
  VirtualFiles v(folder, clip.Ops());
  ASSERT_TRUE(v.Publish(Sample()));
  clip.fail = true;
  auto next = Sample();
  EXPECT_FALSE(v.Publish(next));
  EXPECT_FALSE(fs::exists(folder / "2"));
  EXPECT_TRUE(fs::exists(folder / "1" / "a.txt"));
  EXPECT_EQ(next->Releases(), 0);
}

TEST_F(VirtualMount, StillHeldFollowsTheOwnershipGenerationOrTheFileList) {
  VirtualFiles v(folder, clip.Ops());
  EXPECT_FALSE(v.Held());
  ASSERT_TRUE(v.Publish(Sample()));
  // No generation: the clipboard's list decides.
  EXPECT_TRUE(v.Held());
  clip.files = {"/elsewhere"};
  EXPECT_FALSE(v.Held());
  // With a generation taken at the write, only the same generation holds;
  // losing ownership reads as 0, which never matches.
  clip.gen = 7;
  ASSERT_TRUE(v.Publish(Sample()));
  EXPECT_TRUE(v.Held());
  clip.gen = 8;
  EXPECT_FALSE(v.Held());
  clip.gen = 0;
  EXPECT_FALSE(v.Held());
}

TEST_F(VirtualMount, ClosingEndsBlockedReadsAndUnmounts) {
  VirtualFiles v(folder, clip.Ops());
  auto set = Sample(false);
  ASSERT_TRUE(v.Publish(set));
  auto reader = [&](const fs::path& p) {
    return std::async(std::launch::async, [p] {
      const int fd = ::open(p.c_str(), O_RDONLY);
      if (fd < 0) return -errno;
      char buf[8];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      const int err = n < 0 ? errno : 0;
      ::close(fd);
      return n < 0 ? -err : static_cast<int>(n);
    });
  };
  auto one = reader(folder / "1" / "a.txt");
  auto two = reader(folder / "1" / "dir" / "b.txt");
  ASSERT_TRUE(set->WaitWaiting(2));
  v.Close();
  EXPECT_LT(one.get(), 0);
  EXPECT_LT(two.get(), 0);
  EXPECT_FALSE(Mounted(folder));
  // The folder made for the mount goes with it.
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(VirtualMount, AnotherCopysLiveMountIsLeftAlone) {
  Clip other_clip;
  VirtualFiles mine(folder, clip.Ops());
  ASSERT_TRUE(mine.Publish(Sample()));
  VirtualFiles other(folder, other_clip.Ops());
  ASSERT_TRUE(other.Publish(Sample()));
  EXPECT_NE(other.Folder(), folder);
  other.Close();
  EXPECT_FALSE(Mounted(other.Folder()));
  EXPECT_EQ(testing_files::ReadFile(folder / "1" / "a.txt"), "hello");
  mine.Close();
  EXPECT_FALSE(Mounted(folder));
}

TEST_F(VirtualMount, AFailedMountIsKept) {
  testing_files::WriteFile(tmp.Path() / "plain", "x");
  VirtualFiles v(tmp.Path() / "plain" / "files", clip.Ops());
  auto first = v.Publish(Sample());
  ASSERT_FALSE(first);
  auto second = v.Mount();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(), first.error().Text());
}

TEST(VirtualFilesDir, RuntimeFolderElseTemporaryFolderWithTheUserId) {
  testing_files::TempDir runtime;
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* runtime;
    const char* tmpdir;
    std::string want;
  } cases[] = {
      {runtime.Path().c_str(), "/var/tmp", (runtime.Path() / "KestrelPass-clipboard").string()},
      {nullptr, "", "/tmp/KestrelPass-clipboard-" + uid},
      {nullptr, "/var/tmp", "/var/tmp/KestrelPass-clipboard-" + uid},
      {"/no/such/folder", nullptr, "/tmp/KestrelPass-clipboard-" + uid},
  };
  for (const Case& c : cases) {
    testing_env::ScopedEnv a("XDG_RUNTIME_DIR", c.runtime);
    testing_env::ScopedEnv b("TMPDIR", c.tmpdir);
    EXPECT_EQ(VirtualFilesDir().string(), c.want);
  }
}

// Whether the virtual files can be used, and the reason the user is told
// when not: a user other than root mounts only where the mount can be
// undone, which fusermount3 does by /etc/mtab.
TEST(VirtualFilesUsable, OnlyWhereTheMountCanBeMadeAndUndone) {
  struct Case {
    const char* what;
    FuseAccess access;
    const char* reason;  // empty: usable
  } cases[] = {
      {"a user with everything", {0, true, false, true}, ""},
      {"root without /etc/mtab", {0, true, true, false}, ""},
      {"a user without /etc/mtab",
       {0, true, false, false},
       "/etc/mtab에 마운트 목록이 없어 이 사용자는 가상 폴더를 붙인 뒤 뗄 수 없습니다"},
      {"no device", {ENOENT, true, true, true}, "이 컴퓨터에는 /dev/fuse가 없습니다"},
      {"a device this user may not open", {EACCES, true, false, true}, "이 사용자는 /dev/fuse를 열 권한이 없습니다"},
      {"a device that will not open", {EIO, true, true, true}, "/dev/fuse를 열 수 없습니다: %v"},
      {"no fusermount3",
       {0, false, false, true},
       "fusermount3 프로그램이 없습니다. 'sudo apt install fuse3'로 설치하세요"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto usable = VirtualFilesUsable(c.access);
    ASSERT_EQ(static_cast<bool>(usable), *c.reason == '\0');
    if (usable) continue;
    const std::string want(i18n::T(c.reason));
    EXPECT_EQ(usable.error().Text().substr(0, want.find("%v")), want.substr(0, want.find("%v")));
  }
}

// A user other than root whose FUSE works, in a mount namespace of the
// test's own where /etc/mtab is missing, empty (as a minimal root or a
// container may have it) or the kernel's table: without the table the
// folder is never mounted, and says why; with it, the mount works and goes
// with its folder. Each runs in a child process, which takes the user's
// identity.
TEST(VirtualFilesUsable, AUserWithoutTheMountTableLeavesNothingMounted) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking a user's identity and a mount namespace needs root";
  if (!base::process::LookPath("fusermount3")) GTEST_SKIP() << "fusermount3 is not installed";
  struct stat dev {};
  if (::stat("/dev/fuse", &dev) != 0 || !S_ISCHR(dev.st_mode)) GTEST_SKIP() << "/dev/fuse is missing";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_files::TempDir tmp;
  ::chmod(tmp.Path().c_str(), 0755);
  const fs::path shared = tmp.Path() / "user";
  fs::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  enum class Mtab { kMissing, kEmpty, kTable };
  for (const Mtab mtab : {Mtab::kMissing, Mtab::kEmpty, Mtab::kTable}) {
    const bool table = mtab == Mtab::kTable;
    SCOPED_TRACE(mtab == Mtab::kMissing ? "no /etc/mtab" : mtab == Mtab::kEmpty ? "an empty /etc/mtab" : "the table");
    auto body = [&]() -> int {
      int failures = 0;
      auto check = [&](bool ok, const char* what) {
        if (!ok) {
          std::fprintf(stderr, "failed: %s\n", what);
          ++failures;
        }
      };
      if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 90;
      // A device this user may open, as most systems have it, over the
      // machine's own.
      const fs::path own = tmp.Path() / "own";
      fs::create_directories(own);
      if (::mount("tmpfs", own.c_str(), "tmpfs", 0, "mode=0755") != 0) return 91;
      const fs::path node = own / "fuse";
      if (::mknod(node.c_str(), S_IFCHR | 0666, dev.st_rdev) != 0 || ::chmod(node.c_str(), 0666) != 0) return 92;
      if (::mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0) return 93;
      if (!table) {
        // A folder in place of /etc, with or without an empty mtab.
        fs::create_directories(own / "etc");
        if (mtab == Mtab::kEmpty) std::ofstream(own / "etc" / "mtab").close();
        if (::mount((own / "etc").c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) return 94;
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return 95;
      const FuseAccess access = FuseAccessHere();
      check(access.device_error == 0 && !access.root && access.mount_table == table, "the user's access");
      Clip clip;
      const fs::path folder = shared / std::to_string(static_cast<int>(mtab));
      VirtualFiles v(folder, clip.Ops());
      const auto mounted = v.Mount();
      check(static_cast<bool>(mounted) == table, "a mount only with the table");
      check(static_cast<bool>(VirtualFilesUsable(access)) == table, "usable only with the table");
      if (!mounted) {
        check(mounted.error().Text() == VirtualFilesUsable(access).error().Text(), "the mount says why");
      } else {
        check(Mounted(folder), "mounted");
      }
      v.Close();
      check(!Mounted(folder), "nothing left mounted");
      check(!fs::exists(folder), "no folder left");
      return failures;
    };
    EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace platform
