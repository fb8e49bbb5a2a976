#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fakes/files.h"
#include "install/install_files.h"

namespace install {
namespace {

namespace fs = std::filesystem;

TEST(InstallFilesWindows, CopyAndWriteReplaceInOneStep) {
  testing_files::TempDir dir;
  // The routines take UTF-8 paths; a folder name outside ASCII checks that
  // they reach the right file.
  const fs::path folder = dir.Path() / fs::path(u8"설치");
  const fs::path target_path = folder / "KestrelPass.exe";
  fs::create_directories(folder);
  const std::string src = (dir.Path() / "src.exe").string();
  const std::string dst = folder.string();
  const std::string target = target_path.string();
  testing_files::WriteFile(dir.Path() / "src.exe", "new program");
  testing_files::WriteFile(target_path, "old program");

  ASSERT_TRUE(CopyFile(src, target, 0755));
  EXPECT_EQ(testing_files::ReadFile(target_path), "new program");
  EXPECT_FALSE(fs::exists(folder / "KestrelPass.exe.new"));
  EXPECT_TRUE(FileExists(target));
  EXPECT_FALSE(FileExists(dst));
  EXPECT_TRUE(Same(target, target));
  EXPECT_FALSE(Same(src, target));
  // Copying a file onto itself changes nothing.
  ASSERT_TRUE(CopyFile(target, target, 0755));
  EXPECT_EQ(testing_files::ReadFile(target_path), "new program");

  ASSERT_TRUE(WriteFile(target, "written", 0644));
  EXPECT_EQ(testing_files::ReadFile(target_path), "written");

  // A missing source fails and leaves the target as it was.
  EXPECT_FALSE(CopyFile((dir.Path() / "missing").string(), target, 0755));
  EXPECT_EQ(testing_files::ReadFile(target_path), "written");
  EXPECT_FALSE(fs::exists(folder / "KestrelPass.exe.new"));
}

}  // namespace
}  // namespace install
