// The Windows half of the settings files.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "config/files.h"
#include "fakes/files.h"

namespace config::detail {
namespace {

namespace fs = std::filesystem;

class WinFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_files::NewTempDir("kp-config-");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(WinFiles, ReplaceWritesNewAndReplacesExistingFiles) {
  const fs::path path = dir_ / "kestrelpass.json";
  // The C library's rename cannot replace a file on Windows: the second and
  // third saves are the ones that matter.
  for (const std::string& text : {std::string("{\"a\":1}\n"), std::string("{\"a\":22}\n"), std::string(100'000, 'z')}) {
    ASSERT_TRUE(ReplaceFile(path, text));
    auto read = ReadFile(path);
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(*read, text);
    EXPECT_FALSE(fs::exists(dir_ / "kestrelpass.json.tmp"));
  }
  // A stale temporary file from an earlier run is replaced too.
  testing_files::WriteFile(dir_ / "kestrelpass.json.tmp", "stale");
  ASSERT_TRUE(ReplaceFile(path, "fresh"));
  EXPECT_EQ(testing_files::ReadFile(path), "fresh");
}

TEST_F(WinFiles, KeepsBytesAsTheyAre) {
  // No text-mode translation of line ends or of byte 0x1A.
  const std::string text(
      "a\r\nb\nc\x1a"
      "d\0e",
      10);
  ASSERT_TRUE(ReplaceFile(dir_ / "s.json", text));
  EXPECT_EQ(ReadFile(dir_ / "s.json").value_or(""), text);
}

TEST_F(WinFiles, Failures) {
  auto missing = ReadFile(dir_ / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  EXPECT_NE(missing.error().Text().find("missing.json"), std::string::npos) << missing.error().Text();

  // Saving into a folder that does not exist fails and leaves nothing.
  EXPECT_FALSE(ReplaceFile(dir_ / "no" / "s.json", "x"));
  EXPECT_FALSE(fs::exists(dir_ / "no"));

  testing_files::WriteFile(dir_ / "big.json", std::string(kMaxFileSize + 1, ' '));
  EXPECT_FALSE(ReadFile(dir_ / "big.json"));
}

TEST_F(WinFiles, FoldersProbeAndProgram) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  EXPECT_TRUE(MakeDirs(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(MakeDirs(deep));  // existing folders are fine
  EXPECT_TRUE(ProbeWrite(deep));
  EXPECT_TRUE(fs::is_empty(deep));
  EXPECT_FALSE(ProbeWrite(dir_ / "none"));

  const fs::path exe = ExePath();
  EXPECT_TRUE(exe.is_absolute()) << exe.string();
  EXPECT_EQ(exe.filename(), "windows_test.exe");
  EXPECT_TRUE(UserConfigDir().is_absolute()) << UserConfigDir().string();
}

}  // namespace
}  // namespace config::detail
