#include "app/files/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "files_fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

fs::path Under(const fs::path& root, std::string_view sub) { return root / std::string(sub); }

TEST(Staging, DefaultRootIsPerUserInTheTemporaryFolder) {
  testing::TempDir dir;
  testing_env::ScopedEnv env("TMPDIR", dir.Path());
  EXPECT_EQ(files::DefaultStagingRoot(), dir.Path() / ("KestrelPass-files-" + std::to_string(::geteuid())));
  env.Set("TMPDIR", "");
  EXPECT_EQ(files::DefaultStagingRoot(), fs::path("/tmp") / ("KestrelPass-files-" + std::to_string(::geteuid())));
}

TEST(Staging, NewStagesArePrivateAndDistinct) {
  testing::TempDir dir;
  files::Staging s((dir.Path() / "root").string(), {}, {});
  auto a = s.NewStage(files::kStageIn);
  auto b = s.NewStage(files::kStageIn);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), s.Dir(files::kStageIn));
  for (const fs::path& p : {s.Root(), s.Dir(files::kStageIn), *a}) {
    struct stat st;
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // Names start with the local date and time, so they sort by time.
  const std::string name = a->filename().string();
  ASSERT_GE(name.size(), 17u);
  EXPECT_EQ(name[8], '-');
  EXPECT_EQ(name[15], '-');
}

TEST(Staging, AtTheEndOnlyThisRunsClipboardAndOnDemandStagesGo) {
  testing::TempDir dir;
  const std::string root = (dir.Path() / "root").string();
  files::Staging other(root, {}, {});  // another run sharing the root
  files::Staging s(root, {}, {});
  struct Case {
    std::string_view sub;
    const files::Staging* by;
    bool removed;
  } cases[] = {
      {files::kStageClip, &s, true},      {files::kStageLazy, &s, true},  {files::kStageIn, &s, false},
      {files::kStageOut, &s, false},      {files::kStageDrag, &s, false}, {files::kStageClip, &other, false},
      {files::kStageLazy, &other, false},
  };
  std::vector<fs::path> made;
  for (const auto& c : cases) {
    auto stage = c.by->NewStage(c.sub);
    ASSERT_TRUE(stage) << c.sub;
    std::ofstream(*stage / "file") << "received";
    made.push_back(*stage);
  }
  s.RemoveOwnStages();
  for (size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(fs::exists(made[i]), !cases[i].removed) << cases[i].sub << (cases[i].by == &s ? "" : " of another run");
  }
  // The sub-folders themselves stay for the other runs.
  EXPECT_TRUE(fs::is_directory(s.Dir(files::kStageClip)));
  s.RemoveOwnStages();  // a second end finds nothing more to do
  EXPECT_TRUE(fs::exists(made[5]));
}

// A run leaves no empty folder of its own behind in the temporary folder:
// the ones it made go when nothing is left in them, while a folder that
// holds something (another run's stage, a file kept for later) or that was
// there before the run stays.
TEST(Staging, AtTheEndTheEmptyFoldersThisRunMadeGo) {
  testing::TempDir dir;
  const fs::path root = dir.Path() / "root";
  {
    files::Staging s(root.string(), {}, {});
    ASSERT_TRUE(s.NewStage(files::kStageClip));
    ASSERT_TRUE(s.NewStage(files::kStageLazy));
    ASSERT_TRUE(s.SubDir(files::kStageBin));
    s.RemoveOwnStages();
    EXPECT_FALSE(fs::exists(root)) << "the run made the root and everything in it, and left it all empty";
  }
  {
    files::Staging s(root.string(), {}, {});
    auto kept = s.SubDir(files::kStageBin);
    ASSERT_TRUE(kept);
    std::ofstream(*kept / "KestrelPass.exe") << "kept for the next run";
    ASSERT_TRUE(s.NewStage(files::kStageClip));
    s.RemoveOwnStages();
    EXPECT_TRUE(fs::exists(*kept / "KestrelPass.exe"));
    EXPECT_FALSE(fs::exists(s.Dir(files::kStageClip)));
  }
  {
    // The root and "bin" were there before this run: they stay, empty or
    // not; what it made inside goes.
    files::Staging s(root.string(), {}, {});
    fs::remove(root / std::string(files::kStageBin) / "KestrelPass.exe");
    ASSERT_TRUE(s.SubDir(files::kStageBin));
    ASSERT_TRUE(s.NewStage(files::kStageDrag));
    s.RemoveOwnStages();
    EXPECT_TRUE(fs::is_directory(root / std::string(files::kStageBin)));
    EXPECT_TRUE(fs::is_directory(s.Dir(files::kStageDrag)));  // its stage is not removed: it holds a drag's files
  }
}

// Two runs of one user share the root. The end of one never takes away a
// folder that the other has checked and may be about to use (an empty "out"
// it was handed for an upload, the root itself); whichever run ends last,
// once the other is gone, removes the empty folders it made.
TEST(Staging, TheEndOfOneRunLeavesTheFoldersAnotherUses) {
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "the run that made the folders ends first" : "it ends last");
    testing::TempDir dir;
    const fs::path root = dir.Path() / "root";
    files::Staging first(root.string(), {}, {});
    ASSERT_TRUE(first.SubDir(files::kStageOut));
    ASSERT_TRUE(first.NewStage(files::kStageClip));
    files::Staging second(root.string(), {}, {});
    auto out = second.SubDir(files::kStageOut);
    ASSERT_TRUE(out);
    const files::Staging& ends = first_ends_first ? first : second;
    const files::Staging& stays = first_ends_first ? second : first;
    ends.RemoveOwnStages();
    ASSERT_TRUE(fs::is_directory(*out));
    // The run that goes on makes its folders where it was told to.
    EXPECT_TRUE(fs::create_directory(*out / "batch"));
    EXPECT_TRUE(stays.NewStage(files::kStageLazy));
    fs::remove(*out / "batch");
    stays.RemoveOwnStages();
    if (first_ends_first) {
      // The first run's folders were left to the second, which did not
      // make them: they stay, and only the second's own go.
      EXPECT_TRUE(fs::is_directory(Under(root, files::kStageOut)));
      EXPECT_FALSE(fs::exists(Under(root, files::kStageLazy)));
    } else {
      EXPECT_FALSE(fs::exists(root)) << "the last run left folders it made";
    }
  }
}

TEST(Staging, RefusesARootThatIsALinkOrOpenToOthers) {
  testing::TempDir dir;
  fs::create_directories(dir.Path() / "elsewhere");
  fs::create_directory_symlink(dir.Path() / "elsewhere", dir.Path() / "root");
  files::Staging linked((dir.Path() / "root").string(), {}, {});
  EXPECT_FALSE(linked.NewStage(files::kStageIn));
  EXPECT_TRUE(fs::is_empty(dir.Path() / "elsewhere"));
  // A root of ours with a loose mode is tightened.
  fs::create_directories(dir.Path() / "loose");
  ::chmod((dir.Path() / "loose").c_str(), 0777);
  files::Staging loose((dir.Path() / "loose").string(), {}, {});
  ASSERT_TRUE(loose.NewStage(files::kStageClip));
  struct stat st;
  ASSERT_EQ(::stat((dir.Path() / "loose").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A new run sets aside the "in" and "out" of earlier runs before anything
// can come in, and its clean-up removes them later: a batch that comes in
// meanwhile is staged anew and is never removed with them.
TEST(Staging, CleanRemovesInAndOutOfEarlierRunsAndOldEntriesOnly) {
  testing::TempDir dir;
  const std::string root = (dir.Path() / "root").string();
  files::Staging earlier(root, {}, {});
  auto left_in = earlier.NewStage(files::kStageIn);
  ASSERT_TRUE(left_in && earlier.NewStage(files::kStageOut));
  testing::WriteFile(*left_in / "part.bin", "half");
  auto fresh = earlier.NewStage(files::kStageClip);
  auto old = earlier.NewStage(files::kStageClip);
  auto lazy = earlier.NewStage(files::kStageLazy);
  auto bin = earlier.NewStage(files::kStageBin);
  ASSERT_TRUE(fresh && old && lazy && bin);
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(25);
  fs::last_write_time(*old, past);
  fs::last_write_time(*lazy, past);
  fs::last_write_time(*bin, past);

  files::Staging s(root, {}, {});
  s.SetAsideEarlierTransfers();
  EXPECT_FALSE(fs::exists(s.Dir(files::kStageIn)));
  EXPECT_FALSE(fs::exists(s.Dir(files::kStageOut)));
  // A batch of this run, staged before the clean-up ran.
  auto now_in = s.NewStage(files::kStageIn);
  ASSERT_TRUE(now_in);
  testing::WriteFile(*now_in / "g.txt", "g");
  s.Clean();
  EXPECT_EQ(testing::ReadFile(*now_in / "g.txt"), "g");
  EXPECT_FALSE(fs::exists(s.Dir(files::kStageOut)));
  // Nothing set aside is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bin", "clip", "in", "lazy"}));
  EXPECT_TRUE(fs::exists(*fresh));
  EXPECT_FALSE(fs::exists(*old));
  EXPECT_FALSE(fs::exists(*lazy));
  EXPECT_TRUE(fs::exists(*bin));
}

TEST(Staging, DiskFreeAsksTheNearestExistingFolder) {
  testing::TempDir dir;
  std::string asked;
  files::Staging s(dir.Path().string(),
                   [&](const std::string& f) -> std::pair<uint64_t, bool> {
                     asked = f;
                     return {UINT64_MAX, true};
                   },
                   {});
  auto [free, known] = s.DiskFree(dir.Path() / "not/yet/made");
  EXPECT_TRUE(known);
  EXPECT_EQ(free, INT64_MAX);  // kept signed for the reserve arithmetic
  EXPECT_EQ(asked, dir.Path().string());
  files::Staging none(dir.Path().string(), {}, {});
  EXPECT_FALSE(none.DiskFree(dir.Path()).second);
}

TEST(Staging, DownloadsFallsBackToTheHomeFolder) {
  files::Staging platform("", {}, [] { return std::string("/x/Downloads"); });
  EXPECT_EQ(platform.DownloadsDir(), fs::path("/x/Downloads"));
  files::Staging empty("", {}, [] { return std::string(); });
  const char* home = std::getenv("HOME");
  EXPECT_EQ(empty.DownloadsDir(), fs::path(home ? home : "") / "Downloads");
}

}  // namespace
}  // namespace app
