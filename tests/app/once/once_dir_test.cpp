#include "app/once/once_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "fakes/scoped_env.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class OnceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kp-once-test-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    env_.SetPath("TMPDIR", root_);
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  fs::path root_;
  fs::path old_cwd_;
  testing_env::ScopedEnv env_;
};

TEST(InOnceFolder, FolderName) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/KestrelPass-once/KestrelPass-linux-x64", "/home/u/KestrelPass-once"},
      {"/home/u/kestrelpass-ONCE/kp", "/home/u/kestrelpass-ONCE"},
      {"/home/u/KestrelPass-once-1/kp", ""},
      {"/home/u/KestrelPass-once/sub/kp", ""},
      {"/KestrelPass-once", ""},  // the program itself is named so
      {"kp", ""},
      {"", ""},
  };
  for (const auto& [program, want] : cases) {
    auto got = once::InOnceFolder(program);
    EXPECT_EQ(got ? got->string() : std::string(), want) << program;
  }
}

TEST_F(OnceDir, MakesPrivateNewFolders) {
  const mode_t old_mask = umask(0077 | 0700);  // even a hostile umask leaves the owner every right
  auto a = once::MakeOnceDir();
  auto b = once::MakeOnceDir();
  umask(old_mask);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_NE(*a, *b);
  for (const auto& dir : {*a, *b}) {
    EXPECT_EQ(dir.parent_path(), root_);
    EXPECT_EQ(dir.filename().string().rfind("KestrelPass-once-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(OnceDir, FailsWhenTheTemporaryFolderIsMissing) {
  setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  EXPECT_FALSE(once::MakeOnceDir());
}

TEST_F(OnceDir, RemovesEverythingInsideButNothingOutside) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside / "keep");
  std::ofstream(outside / "keep.txt") << "keep";

  const fs::path work = root_ / "KestrelPass-once-1";
  fs::create_directories(work / "files" / "a" / "b");
  std::ofstream(work / "kestrelpass.json") << "{}";
  std::ofstream(work / "files" / "a" / "b" / "f.txt") << "x";
  fs::create_directory_symlink(outside, work / "files" / "link-to-dir");
  fs::create_symlink(outside / "keep.txt", work / "link-to-file");

  fs::current_path(work / "files");  // the work folder is in use
  once::RemoveOnceDir(work);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  EXPECT_EQ(fs::current_path(), root_);
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(OnceDir, ALinkInPlaceOfTheFolderLosesOnlyTheLink) {
  const fs::path target = root_ / "target";
  fs::create_directories(target);
  std::ofstream(target / "precious") << "x";
  const fs::path work = root_ / "KestrelPass-once-2";
  fs::create_directory_symlink(target, work);
  once::RemoveOnceDir(work);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work)));
  EXPECT_TRUE(fs::exists(target / "precious"));

  once::RemoveOnceDir(root_ / "does-not-exist");  // nothing to do, no failure
  once::RemoveOnceDir({});
}

}  // namespace
}  // namespace app
