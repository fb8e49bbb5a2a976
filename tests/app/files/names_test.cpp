#include "app/files/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(SafeRel, RefusesPathsThatLeaveTheFolder) {
  const std::string long_path(4097, 'a');
  for (std::string_view bad : {"", "/a", "a/", "a//b", "./a", "a/../b", "..", ".", "a\\b", "a/./b"}) {
    EXPECT_FALSE(files::SafeRel(bad)) << bad;
  }
  EXPECT_FALSE(files::SafeRel(long_path));
}

TEST(SafeRel, CleansEverySegment) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a/b.txt", "a/b.txt"},
           {"...", "_"},
           {"docs/con.txt", "docs/_con.txt"},
           {"x:y/a?b", "x_y/a_b"},
           {"폴더/사진.jpg", "폴더/사진.jpg"},
       }) {
    auto got = files::SafeRel(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Path length is counted in bytes: 4096 is the last one accepted.
  std::string max;
  while (max.size() < 4096) max += (max.size() + 2 <= 4096) ? "a/" : "a";
  if (max.back() == '/') max.back() = 'b';
  EXPECT_EQ(max.size(), 4096u);
  EXPECT_TRUE(files::SafeRel(max));
}

TEST(CleanName, Table) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"con.txt", "_con.txt"},
           {"Con", "_Con"},
           {"nul.tar.gz", "_nul.tar.gz"},
           {"COM10", "COM10"},
           {"LPT0", "LPT0"},
           {"lpt9.x", "_lpt9.x"},
           {"a:b?.txt", "a_b_.txt"},
           {"end. ", "end"},
           {"end .. . ", "end"},
           {"", "_"},
           {" . ", "_"},
           {"tab\there", "tab_here"},
           {"<>:\"|?*\\/", "_________"},
           // Each run of invalid bytes is one "_".
           {"a\xff\xfe"
            "b\xc0",
            "a_b_"},
           // Decomposed Hangul and accents are stored composed.
           {"\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab", "한"},
           {"e\xcc\x81", "\xc3\xa9"},
       }) {
    EXPECT_EQ(files::CleanName(c.in), c.out) << c.in;
  }
}

TEST(CleanName, CutsToTheByteLimitOfFileSystems) {
  // 300 ASCII characters with a short extension keep the extension.
  const std::string ascii = std::string(295, 'x') + ".jpeg";
  const std::string got = files::CleanName(ascii);
  EXPECT_EQ(got.size(), files::kMaxNameBytes);
  EXPECT_EQ(got, std::string(250, 'x') + ".jpeg");
  // An extension of 25 characters is not kept apart.
  const std::string long_ext = std::string(280, 'y') + "." + std::string(24, 'z');
  EXPECT_EQ(files::CleanName(long_ext), std::string(255, 'y'));
  // A Korean character is three bytes: 100 of them (300 bytes) are cut on
  // a character boundary, never inside one.
  std::string korean;
  for (int i = 0; i < 100; ++i) korean += "가";
  korean += ".txt";
  const std::string k = files::CleanName(korean);
  EXPECT_LE(k.size(), files::kMaxNameBytes);
  EXPECT_EQ(k, korean.substr(0, 249) + ".txt");
  EXPECT_EQ(k.size(), 253u);
}

TEST(UniqueName, NumbersClashesWithoutRegardToCase) {
  std::set<std::string> used;
  EXPECT_EQ(files::UniqueName("Report.txt", used), "Report.txt");
  EXPECT_EQ(files::UniqueName("report.TXT", used), "report (2).TXT");
  EXPECT_EQ(files::UniqueName("REPORT.txt", used), "REPORT (3).txt");
  EXPECT_EQ(files::UniqueName(".bashrc", used), ".bashrc");
  EXPECT_EQ(files::UniqueName(".bashrc", used), " (2).bashrc");
  EXPECT_EQ(files::UniqueName("a/x.txt", used), "a/x.txt");
  EXPECT_EQ(files::UniqueName("a/X.TXT", used), "a/X (2).TXT");
  // The extension is only after the last slash.
  EXPECT_EQ(files::UniqueName("d.v/noext", used), "d.v/noext");
  EXPECT_EQ(files::UniqueName("D.V/NOEXT", used), "D.V/NOEXT (2)");
  // Letter case beyond ASCII counts too.
  EXPECT_EQ(files::UniqueName("ÉTÉ", used), "ÉTÉ");
  EXPECT_EQ(files::UniqueName("été", used), "été (2)");
}

TEST(JunkFile, Table) {
  for (std::string_view junk : {".DS_Store", ".ds_store", "Thumbs.db", "DESKTOP.INI", ".localized", "._x", "._"}) {
    EXPECT_TRUE(files::JunkFile(junk)) << junk;
  }
  for (std::string_view fine : {"ds_store", "_.x", "thumbs.db.txt", ".bashrc"})
    EXPECT_FALSE(files::JunkFile(fine)) << fine;
}

TEST(UniquePath, TakesTheFirstFreeNumberAndCountsDanglingLinks) {
  testing::TempDir dir;
  EXPECT_EQ(files::UniquePath(dir.Path(), "report.pdf"), dir.Path() / "report.pdf");
  testing::WriteFile(dir.Path() / "report.pdf", "1");
  testing::WriteFile(dir.Path() / "report (1).pdf", "2");
  EXPECT_EQ(files::UniquePath(dir.Path(), "report.pdf"), dir.Path() / "report (2).pdf");
  fs::create_symlink(dir.Path() / "missing", dir.Path() / "notes");
  EXPECT_EQ(files::UniquePath(dir.Path(), "notes"), dir.Path() / "notes (1)");
}

TEST(MoveItem, RenamesWithinOneFileSystem) {
  testing::TempDir dir;
  fs::create_directories(dir.Path() / "src/sub");
  testing::WriteFile(dir.Path() / "src/sub/a.txt", "abc");
  ASSERT_TRUE(files::MoveItem(dir.Path() / "src", dir.Path() / "dst"));
  EXPECT_FALSE(fs::exists(dir.Path() / "src"));
  EXPECT_EQ(testing::ReadFile(dir.Path() / "dst/sub/a.txt"), "abc");
}

// /dev/shm is another file system than the temporary folder on the machines
// the tests run on; without it the cross-device path cannot be shown.
class MoveAcross : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no /dev/shm";
    ASSERT_EQ(::stat(dir.Path().c_str(), &a), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
    other = fs::path("/dev/shm") / ("kp-move-" + std::to_string(::getpid()));
    fs::create_directories(other);
  }
  void TearDown() override {
    std::error_code ec;
    if (!other.empty()) fs::remove_all(other, ec);
  }
  testing::TempDir dir;
  fs::path other;
};

TEST_F(MoveAcross, CopiesTreesAndTimesThenRemovesTheSource) {
  fs::create_directories(dir.Path() / "tree/inner/empty");
  testing::WriteFile(dir.Path() / "tree/inner/a.bin", std::string(100000, 'q'));
  testing::WriteFile(dir.Path() / "tree/zero", "");
  files::SetTime(dir.Path() / "tree/inner/a.bin", 1600000000);
  ASSERT_TRUE(files::MoveItem(dir.Path() / "tree", other / "tree"));
  EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
  EXPECT_EQ(testing::ReadFile(other / "tree/inner/a.bin"), std::string(100000, 'q'));
  EXPECT_TRUE(fs::is_directory(other / "tree/inner/empty"));
  EXPECT_TRUE(fs::exists(other / "tree/zero"));
  struct stat st;
  ASSERT_EQ(::stat((other / "tree/inner/a.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  // No hidden part files are left beside the copies.
  for (const auto& e : fs::recursive_directory_iterator(other)) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  }
}

TEST_F(MoveAcross, AnExistingDestinationFileStopsTheMoveAndKeepsTheSource) {
  fs::create_directories(dir.Path() / "tree");
  testing::WriteFile(dir.Path() / "tree/a.txt", "new");
  fs::create_directories(other / "tree");
  testing::WriteFile(other / "tree/a.txt", "old");
  auto moved = files::MoveItem(dir.Path() / "tree", other / "tree");
  EXPECT_FALSE(moved);
  EXPECT_EQ(testing::ReadFile(dir.Path() / "tree/a.txt"), "new");
  EXPECT_EQ(testing::ReadFile(other / "tree/a.txt"), "old");
}

TEST(SetTime, SetsBothTimesAndIgnoresZero) {
  testing::TempDir dir;
  const fs::path f = dir.Path() / "f";
  testing::WriteFile(f, "x");
  files::SetTime(f, 1234567890);
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_atim.tv_sec, 1234567890);
  files::SetTime(f, 0);
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
}

}  // namespace
}  // namespace app
