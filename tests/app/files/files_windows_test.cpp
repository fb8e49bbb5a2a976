// The Windows halves of the staging area and of placing received files.
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/files/names.h"
#include "app/files/stage_writer.h"
#include "app/files/staging.h"
#include "base/path_text.h"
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
  files::Staging s((dir.Path() / "root").string(), nullptr, nullptr);
  auto a = s.NewStage(files::kStageIn);
  auto b = s.NewStage(files::kStageIn);
  ASSERT_TRUE(a && b) << (a ? b.error().Text() : a.error().Text());
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_EQ(a->parent_path(), s.Dir(files::kStageIn));

  // Someone put a file where the "out" folder goes: nothing is written into
  // or through it.
  testing::WriteFile(s.Dir(files::kStageOut), "planted");
  EXPECT_FALSE(s.SubDir(files::kStageOut));
  EXPECT_FALSE(s.NewStage(files::kStageOut));

  // A new run sets "in" aside and its clean-up removes it; a root that is
  // not a folder is left alone.
  files::Staging next((dir.Path() / "root").string(), nullptr, nullptr);
  next.SetAsideEarlierTransfers();
  EXPECT_FALSE(fs::exists(s.Dir(files::kStageIn)));
  next.Clean();
  for (const auto& e : fs::directory_iterator(dir.Path() / "root")) {
    EXPECT_FALSE(e.path().filename().wstring().starts_with(L".gone-")) << e.path().filename().string();
  }
  files::Staging file_root((dir.Path() / "file").string(), nullptr, nullptr);
  testing::WriteFile(dir.Path() / "file", "x");
  file_root.SetAsideEarlierTransfers();
  file_root.Clean();
  EXPECT_EQ(testing::ReadFile(dir.Path() / "file"), "x");
}

// Two runs of one user share the root: the end of one never takes away a
// folder the other has checked and may be about to use; whichever run ends
// last, once the other is gone, removes the empty folders it made.
TEST(StagingWindows, TheEndOfOneRunLeavesTheFoldersAnotherUses) {
  for (const bool first_ends_first : {true, false}) {
    SCOPED_TRACE(first_ends_first ? "the run that made the folders ends first" : "it ends last");
    testing::TempDir dir;
    const fs::path root = dir.Path() / "root";
    files::Staging first(base::UTF8(root), nullptr, nullptr);
    ASSERT_TRUE(first.SubDir(files::kStageOut));
    ASSERT_TRUE(first.NewStage(files::kStageClip));
    files::Staging second(base::UTF8(root), nullptr, nullptr);
    auto out = second.SubDir(files::kStageOut);
    ASSERT_TRUE(out) << out.error().Text();
    const files::Staging& ends = first_ends_first ? first : second;
    const files::Staging& stays = first_ends_first ? second : first;
    ends.RemoveOwnStages();
    ASSERT_TRUE(fs::is_directory(*out));
    EXPECT_TRUE(fs::create_directory(*out / "batch"));
    EXPECT_TRUE(stays.NewStage(files::kStageLazy));
    fs::remove(*out / "batch");
    stays.RemoveOwnStages();
    if (first_ends_first) {
      EXPECT_TRUE(fs::is_directory(root / "out"));
      EXPECT_FALSE(fs::exists(root / "lazy"));
    } else {
      EXPECT_FALSE(fs::exists(root)) << "the last run left folders it made";
    }
  }
}

TEST(StagingWindows, DiskFreeAndDownloads) {
  testing::TempDir dir;
  std::string asked;
  files::Staging s(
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
  auto w = files::StageWriter::Open(dir.Path());
  ASSERT_TRUE(w) << w.error().Text();
  ASSERT_TRUE(w->MakeDirs("empty/inner"));
  auto f = w->Create("사진/2024/a.txt");
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_TRUE(files::StageWriter::Write(*f, "hello"));
  ASSERT_TRUE(files::StageWriter::Close(std::move(*f), 1700000000));
  const fs::path made = dir.Path() / fs::path(u8"사진") / "2024" / "a.txt";
  EXPECT_EQ(testing::ReadFile(made), "hello");
  EXPECT_EQ(WriteTimeOf(made), 1700000000);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "empty" / "inner"));

  // A second create replaces the file's bytes.
  auto again = w->Create("사진/2024/a.txt");
  ASSERT_TRUE(again);
  ASSERT_TRUE(files::StageWriter::Write(*again, "x"));
  ASSERT_TRUE(files::StageWriter::Close(std::move(*again), 0));
  EXPECT_EQ(testing::ReadFile(made), "x");

  // A file where a folder of the path goes, or a folder where the file
  // goes, is an error, not a crash or a write elsewhere.
  testing::WriteFile(dir.Path() / "plain", "p");
  EXPECT_FALSE(w->Create("plain/b.txt"));
  EXPECT_FALSE(w->Create("empty"));
  EXPECT_FALSE(files::StageWriter::Open(dir.Path() / "plain"));
}

TEST(NamesWindows, UniquePathMoveAndTime) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "report.pdf", "1");
  testing::WriteFile(dir.Path() / "report (1).pdf", "2");
  EXPECT_EQ(files::UniquePath(dir.Path(), "report.pdf"), dir.Path() / "report (2).pdf");
  EXPECT_EQ(files::UniquePath(dir.Path(), "new.txt"), dir.Path() / "new.txt");

  // A folder moves whole; an existing destination is never replaced.
  testing::WriteFile(dir.Path() / "src" / "sub" / "a.txt", "abc");
  ASSERT_TRUE(files::MoveItem(dir.Path() / "src", dir.Path() / "dst"));
  EXPECT_EQ(testing::ReadFile(dir.Path() / "dst" / "sub" / "a.txt"), "abc");
  EXPECT_FALSE(fs::exists(dir.Path() / "src"));
  testing::WriteFile(dir.Path() / "one.txt", "one");
  EXPECT_FALSE(files::MoveItem(dir.Path() / "one.txt", dir.Path() / "report.pdf"));
  EXPECT_EQ(testing::ReadFile(dir.Path() / "report.pdf"), "1");
  EXPECT_EQ(testing::ReadFile(dir.Path() / "one.txt"), "one");

  files::SetTime(dir.Path() / "one.txt", 1600000000);
  EXPECT_EQ(WriteTimeOf(dir.Path() / "one.txt"), 1600000000);
  files::SetTime(dir.Path() / "one.txt", 0);
  EXPECT_EQ(WriteTimeOf(dir.Path() / "one.txt"), 1600000000);
}

// The two kinds of link a user or another program can leave where a folder
// goes: a junction, made through the system's own shell as a user would,
// and a symbolic link to a folder.
enum class LinkKind { kJunction, kSymlink };

std::wstring systemShell() {
  wchar_t dir[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32\\cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

bool isLink(const fs::path& p) {
  const DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Makes `link` lead to the folder `target`; the reason when this system
// cannot make that kind of link, else empty.
std::string makeFolderLink(LinkKind kind, const fs::path& link, const fs::path& target) {
  if (kind == LinkKind::kSymlink) {
    // 0x1: a folder; 0x2: allowed without elevation where developer mode is on.
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x1 | 0x2) &&
        !::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x1)) {
      return "CreateSymbolicLinkW failed with error " + std::to_string(::GetLastError());
    }
  } else {
    const std::wstring shell = systemShell();
    std::wstring line = L"cmd.exe /d /c mklink /J \"" + link.native() + L"\" \"" + target.native() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                          &pi)) {
      return "cmd.exe did not start: error " + std::to_string(::GetLastError());
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  if (!isLink(link)) {
    // Wine makes a link of its own system there, which it shows to programs
    // as a plain folder: nothing any program could refuse.
    std::error_code ec;
    return fs::exists(link, ec) ? "the system made a plain folder, not a link" : "no link was made";
  }
  return "";
}

const char* nameOf(LinkKind kind) { return kind == LinkKind::kJunction ? "junction" : "symbolic link"; }

class LinkRefusal : public ::testing::TestWithParam<LinkKind> {
 protected:
  // Makes `link` lead to `target_`, or skips the test with the reason.
  bool Link(const fs::path& link) {
    const std::string why = makeFolderLink(GetParam(), link, target_);
    if (!why.empty()) {
      skipped_ = std::string(nameOf(GetParam())) + " cannot be made here: " + why;
      return false;
    }
    return true;
  }
  // Nothing was written into the folder the links lead to.
  void ExpectTargetUntouched() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(target_)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(testing::ReadFile(target_ / "keep.txt"), "keep");
  }

  void SetUp() override {
    target_ = dir_.Path() / "elsewhere";
    testing::WriteFile(target_ / "keep.txt", "keep");
  }

  testing::TempDir dir_;
  fs::path target_;
  std::string skipped_;
};

TEST_P(LinkRefusal, AStagingRootOrSubFolderThatIsALinkIsRefused) {
  const fs::path root = dir_.Path() / "root";
  if (!Link(root)) GTEST_SKIP() << skipped_;
  files::Staging linked_root(base::UTF8(root), nullptr, nullptr);
  EXPECT_FALSE(linked_root.NewStage(files::kStageIn));
  EXPECT_FALSE(linked_root.SubDir(files::kStageOut));
  // The clean-up never reaches through the link either.
  testing::WriteFile(target_ / "in" / "old.txt", "old");
  linked_root.Clean();
  EXPECT_EQ(testing::ReadFile(target_ / "in" / "old.txt"), "old");
  fs::remove_all(target_ / "in");
  ExpectTargetUntouched();

  files::Staging s(base::UTF8(dir_.Path() / "real"), nullptr, nullptr);
  ASSERT_TRUE(s.SubDir(files::kStageOut));
  ASSERT_TRUE(Link(s.Dir(files::kStageIn)));
  EXPECT_FALSE(s.NewStage(files::kStageIn));
  EXPECT_FALSE(s.SubDir(files::kStageIn));
  ExpectTargetUntouched();
}

TEST_P(LinkRefusal, ALinkInsideAStageIsNeverWrittenThrough) {
  const fs::path stage = dir_.Path() / "stage";
  fs::create_directories(stage);
  if (!Link(stage / "sub")) GTEST_SKIP() << skipped_;
  auto w = files::StageWriter::Open(stage);
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_FALSE(w->Create("sub/a.txt"));
  EXPECT_FALSE(w->Create("sub/deeper/a.txt"));
  EXPECT_FALSE(w->MakeDirs("sub/x"));
  // A file named like the link is refused too: the link is not replaced.
  EXPECT_FALSE(w->Create("sub"));
  EXPECT_TRUE(isLink(stage / "sub"));
  // The stage itself may not be a link.
  EXPECT_FALSE(files::StageWriter::Open(stage / "sub"));
  ExpectTargetUntouched();
}

TEST_P(LinkRefusal, PlacingNeverReplacesOrEntersALink) {
  const fs::path downloads = dir_.Path() / "Downloads";
  fs::create_directories(downloads);
  if (!Link(downloads / "photos")) GTEST_SKIP() << skipped_;
  // The link's name counts as taken.
  EXPECT_EQ(files::UniquePath(downloads, "photos"), downloads / "photos (1)");
  // A move onto the link is refused and leaves both sides as they were.
  testing::WriteFile(dir_.Path() / "staged" / "photos" / "a.jpg", "jpg");
  EXPECT_FALSE(files::MoveItem(dir_.Path() / "staged" / "photos", downloads / "photos"));
  EXPECT_EQ(testing::ReadFile(dir_.Path() / "staged" / "photos" / "a.jpg"), "jpg");
  EXPECT_TRUE(isLink(downloads / "photos"));
  ExpectTargetUntouched();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkRefusal, ::testing::Values(LinkKind::kJunction, LinkKind::kSymlink),
                         [](const ::testing::TestParamInfo<LinkKind>& info) {
                           return info.param == LinkKind::kJunction ? std::string("Junction") : std::string("Symlink");
                         });

}  // namespace
}  // namespace app
