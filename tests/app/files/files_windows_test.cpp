// The Windows halves of the staging area and of placing received files.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "app/files/names.h"
#include "app/files/stage_writer.h"
#include "app/files/staging.h"
#include "files_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

int64_t WriteTimeOf(const fs::path& p) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!::GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &d)) return -1;
  const uint64_t t = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
  return static_cast<int64_t>(t / 10000000ULL) - 11644473600LL;
}

TEST(StagingWindows, MakesStagesAndRefusesAFileInPlaceOfAFolder) {
  testing::TempDir dir;
  Staging s((dir.Path() / "root").string(), nullptr, nullptr);
  auto a = s.NewStage(kStageIn);
  auto b = s.NewStage(kStageIn);
  ASSERT_TRUE(a && b) << (a ? b.error().Text() : a.error().Text());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_EQ(a->parent_path(), s.Dir(kStageIn));

  // Someone put a file where the "out" folder goes: nothing is written into
  // or through it.
  testing::WriteFile(s.Dir(kStageOut), "planted");
  EXPECT_FALSE(s.SubDir(kStageOut));
  EXPECT_FALSE(s.NewStage(kStageOut));

  // The clean-up empties "in" and leaves a root that is not a folder alone.
  s.Clean();
  EXPECT_FALSE(fs::exists(s.Dir(kStageIn)));
  Staging file_root((dir.Path() / "file").string(), nullptr, nullptr);
  testing::WriteFile(dir.Path() / "file", "x");
  file_root.Clean();
  EXPECT_EQ(testing::ReadFile(dir.Path() / "file"), "x");
}

TEST(StagingWindows, DiskFreeAndDownloads) {
  testing::TempDir dir;
  std::string asked;
  Staging s(
      dir.Path().string(),
      [&](const std::string& folder) {
        asked = folder;
        return std::pair<uint64_t, bool>(uint64_t{1} << 63, true);
      },
      [] { return std::string(); });
  const auto [free, known] = s.DiskFree(dir.Path() / "not" / "yet");
  EXPECT_TRUE(known);
  EXPECT_EQ(free, INT64_MAX);
  EXPECT_EQ(fs::path(asked), dir.Path());
  EXPECT_EQ(s.DownloadsDir().filename(), "Downloads");
}

TEST(StageWriterWindows, WritesNestedFilesWithTheirTimes) {
  testing::TempDir dir;
  auto w = StageWriter::Open(dir.Path());
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE(w->MakeDirs("empty/inner"));
  auto f = w->Create("사진/2024/a.txt");
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(StageWriter::Write(*f, "hello"));
  ASSERT_TRUE(StageWriter::Close(std::move(*f), 1700000000));
  const fs::path made = dir.Path() / fs::path(u8"사진") / "2024" / "a.txt";
  EXPECT_EQ(testing::ReadFile(made), "hello");
  EXPECT_EQ(WriteTimeOf(made), 1700000000);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "empty" / "inner"));

  // A second create replaces the file's bytes.
  auto again = w->Create("사진/2024/a.txt");
  ASSERT_TRUE(again);
  ASSERT_TRUE(StageWriter::Write(*again, "x"));
  ASSERT_TRUE(StageWriter::Close(std::move(*again), 0));
  EXPECT_EQ(testing::ReadFile(made), "x");

  // A file where a folder of the path goes, or a folder where the file
  // goes, is an error, not a crash or a write elsewhere.
  testing::WriteFile(dir.Path() / "plain", "p");
  EXPECT_FALSE(w->Create("plain/b.txt"));
  EXPECT_FALSE(w->Create("empty"));
  EXPECT_FALSE(StageWriter::Open(dir.Path() / "plain"));
}

TEST(NamesWindows, UniquePathMoveAndTime) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "report.pdf", "1");
  testing::WriteFile(dir.Path() / "report (1).pdf", "2");
  EXPECT_EQ(UniquePath(dir.Path(), "report.pdf"), dir.Path() / "report (2).pdf");
  EXPECT_EQ(UniquePath(dir.Path(), "new.txt"), dir.Path() / "new.txt");

  // A folder moves whole; an existing destination is never replaced.
  testing::WriteFile(dir.Path() / "src" / "sub" / "a.txt", "abc");
  ASSERT_TRUE(MoveItem(dir.Path() / "src", dir.Path() / "dst"));
  EXPECT_EQ(testing::ReadFile(dir.Path() / "dst" / "sub" / "a.txt"), "abc");
  EXPECT_FALSE(fs::exists(dir.Path() / "src"));
  testing::WriteFile(dir.Path() / "one.txt", "one");
  EXPECT_FALSE(MoveItem(dir.Path() / "one.txt", dir.Path() / "report.pdf"));
  EXPECT_EQ(testing::ReadFile(dir.Path() / "report.pdf"), "1");
  EXPECT_EQ(testing::ReadFile(dir.Path() / "one.txt"), "one");

  SetTime(dir.Path() / "one.txt", 1600000000);
  EXPECT_EQ(WriteTimeOf(dir.Path() / "one.txt"), 1600000000);
  SetTime(dir.Path() / "one.txt", 0);
  EXPECT_EQ(WriteTimeOf(dir.Path() / "one.txt"), 1600000000);
}

}  // namespace
}  // namespace app
