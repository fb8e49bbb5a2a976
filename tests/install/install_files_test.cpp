#include "install/install_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fakes/files.h"

namespace install {
namespace {

using testing_files::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(InstallFiles, CopyReplacesTheTargetWholeAndKeepsTheMode) {
  TempDir dir;
  const std::string src = (dir.Path() / "src").string(), dst = (dir.Path() / "dst").string();
  std::ofstream(src) << "new program";
  std::ofstream(dst) << "old program, longer than the new one";
  ASSERT_TRUE(CopyFile(src, dst, 0755));
  EXPECT_EQ(ReadAll(dst), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(FileExists(dst + ".new"));
  EXPECT_TRUE(Same(dst, dst));
  EXPECT_FALSE(Same(src, dst));
  EXPECT_TRUE(SameDir(dir.Path().string(), (dir.Path() / ".").string()));
  EXPECT_FALSE(SameDir("", dir.Path().string()));
  // Copying a file onto itself does nothing.
  ASSERT_TRUE(CopyFile(dst, dst, 0600));
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A missing source fails and leaves no ".new" behind.
  EXPECT_FALSE(CopyFile(src + "-missing", dst, 0755));
  EXPECT_FALSE(FileExists(dst + ".new"));
  EXPECT_TRUE(FileExists(dst));
  EXPECT_FALSE(FileExists(dir.Path().string()));
}

TEST(InstallFiles, CopyOntoALinkOfItselfChangesNothing) {
  TempDir dir;
  const std::string file = (dir.Path() / "prog").string();
  const std::string hard = (dir.Path() / "hard").string();
  const std::string soft = (dir.Path() / "soft").string();
  std::ofstream(file) << "program";
  ASSERT_EQ(::chmod(file.c_str(), 0700), 0);
  ASSERT_EQ(::link(file.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(file.c_str(), soft.c_str()), 0);
  for (const std::string& dst : {hard, soft}) {
    ASSERT_TRUE(CopyFile(file, dst, 0644)) << dst;
    EXPECT_EQ(ReadAll(file), "program") << dst;
    EXPECT_FALSE(FileExists(dst + ".new")) << dst;
  }
  struct stat st {};
  ASSERT_EQ(::lstat(soft.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstallFiles, AFailedRenameKeepsTheTargetAndRemovesTheCopy) {
  // A folder that is not empty cannot be renamed over: the copy is written
  // and synced, and only the last step fails.
  TempDir dir;
  const std::string src = (dir.Path() / "src").string(), dst = (dir.Path() / "dst").string();
  std::ofstream(src) << "new program";
  std::filesystem::create_directories(dir.Path() / "dst" / "inside");
  auto r = CopyFile(src, dst, 0755);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Errno(), 0) << r.error().Text();
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "dst" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dst + ".new"));
}

TEST(InstallFiles, TestsAnswerFalseOnWhatIsNotThere) {
  TempDir dir;
  const std::string file = (dir.Path() / "f").string();
  const std::string link = (dir.Path() / "to-dir").string();
  std::ofstream(file) << "x";
  ASSERT_EQ(::symlink(dir.Path().c_str(), link.c_str()), 0);
  struct {
    const char* what;
    bool got, want;
  } cases[] = {
      {"folder is no regular file", FileExists(dir.Path().string()), false},
      {"missing file", FileExists(file + "-missing"), false},
      {"empty path", FileExists(""), false},
      {"link to a file is followed", FileExists((dir.Path() / "to-dir" / "f").string()), true},
      {"folder and a link to it", SameDir(dir.Path().string(), link), true},
      {"one of two missing", SameDir(dir.Path().string(), link + "-missing"), false},
      {"same on a missing path", Same(file, file + "-missing"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace install
