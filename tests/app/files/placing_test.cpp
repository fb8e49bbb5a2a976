// Placeholders at destinations and placing fetched entries onto them: only
// what this node made and that is still empty is ever replaced or removed.
#include "app/files/placing.h"

#include <gtest/gtest.h>

#include "app/files/names.h"
#include "base/clock.h"
#include "fakes/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;

proto::FileList ListOf(std::vector<proto::FileItem> items) {
  proto::FileList l;
  l.items = std::move(items);
  return l;
}

TEST(TopsOf, OneEntryPerTopElementWithTheSizesBelowIt) {
  const files::TopEntries t = files::TopsOf(ListOf({{"photos", 0, true, 0},
                                                    {"photos/a.jpg", 100, false, 0},
                                                    {"photos/sub/b.jpg", 20, false, 0},
                                                    {"notes.txt", 7, false, 0},
                                                    {"loose/c.txt", 3, false, 0},
                                                    {"what?.txt", 1, false, 0}}));
  ASSERT_EQ(t.items.size(), 4u);
  EXPECT_EQ(t.items[0].Name, "photos");
  EXPECT_TRUE(t.items[0].Dir);
  EXPECT_EQ(t.sizes[0], 120);
  EXPECT_EQ(t.items[1].Name, "notes.txt");
  EXPECT_FALSE(t.items[1].Dir);
  EXPECT_EQ(t.sizes[1], 7);
  // A folder known only from what is inside it.
  EXPECT_EQ(t.items[2].Name, "loose");
  EXPECT_TRUE(t.items[2].Dir);
  // The name rule replaces what a file system may not hold.
  EXPECT_EQ(t.items[3].Name, "what_.txt");
}

class Placing : public ::testing::Test {
 protected:
  fs::path Staged(const std::string& name, const std::string& text) {
    const fs::path p = stage.Path() / name;
    WriteFile(p, text);
    return p;
  }
  testing_files::TempDir stage, dest;
};

TEST_F(Placing, AFileReplacesItsOwnPlaceholder) {
  const files::Placeholder p = files::MakePlaceholder(dest.Path() / "a.txt", false);
  ASSERT_TRUE(p.made);
#ifndef _WIN32
  // Windows keeps no such mode bits.
  EXPECT_EQ(fs::status(p.path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
#endif
  ASSERT_TRUE(files::PlaceItem(Staged("a.txt", "contents"), p));
  EXPECT_EQ(ReadFile(dest.Path() / "a.txt"), "contents");
  EXPECT_FALSE(fs::exists(dest.Path() / "a (1).txt"));
}

TEST_F(Placing, AFolderReplacesItsOwnPlaceholderFolder) {
  const files::Placeholder p = files::MakePlaceholder(dest.Path() / "dir", true);
  ASSERT_TRUE(p.made);
  fs::create_directory(stage.Path() / "dir");
  WriteFile(stage.Path() / "dir" / "in.txt", "x");
  ASSERT_TRUE(files::PlaceItem(stage.Path() / "dir", p));
  EXPECT_EQ(ReadFile(dest.Path() / "dir" / "in.txt"), "x");
}

TEST_F(Placing, WhatTheUserHadIsNeverReplacedNorRemoved) {
  struct Case {
    std::string name;
    std::string had;  // the user's file there before the placeholder
  } cases[] = {{"empty.txt", ""}, {"full.txt", "mine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dest.Path() / c.name, c.had);
    const files::Placeholder p = files::MakePlaceholder(dest.Path() / c.name, false);
    EXPECT_FALSE(p.made);
    ASSERT_TRUE(files::PlaceItem(Staged(c.name, "fetched"), p));
    EXPECT_EQ(ReadFile(dest.Path() / c.name), c.had);
    const auto [stem, ext] = files::SplitExt(c.name);
    EXPECT_EQ(ReadFile(dest.Path() / (std::string(stem) + " (1)" + std::string(ext))), "fetched");
    files::RemovePlaceholder(p);
    EXPECT_TRUE(fs::exists(dest.Path() / c.name));
  }
}

TEST_F(Placing, APlaceholderTheUserFilledIsKept) {
  const files::Placeholder p = files::MakePlaceholder(dest.Path() / "a.txt", false);
  ASSERT_TRUE(p.made);
  EXPECT_TRUE(files::StillPlaceholder(p));
  WriteFile(p.path, "typed meanwhile");
  EXPECT_FALSE(files::StillPlaceholder(p));
  files::RemovePlaceholder(p);
  EXPECT_EQ(ReadFile(p.path), "typed meanwhile");
  // A placed empty file is the batch's, not a placeholder any more.
  const files::Placeholder q = files::MakePlaceholder(dest.Path() / "zero.txt", false);
  ASSERT_TRUE(files::PlaceItem(Staged("zero.txt", ""), q));
  files::RemovePlaceholder(q);
  EXPECT_TRUE(fs::exists(q.path));
  // An untouched placeholder goes.
  const files::Placeholder r = files::MakePlaceholder(dest.Path() / "dir", true);
  files::RemovePlaceholder(r);
  EXPECT_FALSE(fs::exists(r.path));
}

TEST_F(Placing, WithoutAnythingThereTheEntryIsMovedToThePath) {
  ASSERT_TRUE(files::PlaceItem(Staged("b.txt", "b"), files::Placeholder{dest.Path() / "b.txt"}));
  EXPECT_EQ(ReadFile(dest.Path() / "b.txt"), "b");
}

TEST(ProgressGate, PassesAtMostEveryHundredMillisecondsButAlwaysTheEnd) {
  base::FakeClock clock;
  files::ProgressGate gate(clock);
  std::vector<int64_t> passed;
  for (int64_t got = 10; got <= 100; got += 10) {
    if (gate.Pass(got, 100)) passed.push_back(got);
    clock.Advance(std::chrono::milliseconds(30));
  }
  // 0, 30, 60, 90, 120 ms ...: the first, then every fourth report, and the
  // last one.
  EXPECT_EQ(passed, (std::vector<int64_t>{10, 50, 90, 100}));
}

}  // namespace
}  // namespace app
