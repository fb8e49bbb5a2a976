#include "app/files/batch.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "proto/split.h"

namespace app {
namespace {

proto::FileItem File(std::string path, int64_t size) { return proto::FileItem{std::move(path), size, false, 0}; }
proto::FileItem Dir(std::string path) { return proto::FileItem{std::move(path), 0, true, 0}; }

TEST(RecvPaths, RefusesBadItemsAsAWhole) {
  struct Case {
    const char* what;
    std::vector<proto::FileItem> items;
  };
  for (const Case& c : std::vector<Case>{
           {"unsafe path", {File("ok", 1), File("../x", 1)}},
           {"negative size", {File("a", -1)}},
           {"folder with a size", {proto::FileItem{"d", 5, true, 0}}},
           {"sum overflows", {File("a", INT64_MAX), File("b", 1)}},
           {"backslash", {File("a\\b", 1)}},
       }) {
    proto::FileList l{"save", c.items, 0};
    EXPECT_FALSE(files::RecvPaths(l)) << c.what;
  }
}

TEST(RecvPaths, MakesFilesUniqueAndMergesFolders) {
  proto::FileList l{
      "save", {Dir("a"), File("a/x.txt", 3), File("a/X.TXT", 4), Dir("A"), File("a", 0), File("con", 2)}, 9};
  auto plan = files::RecvPaths(l);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->sum, 9);
  EXPECT_EQ(plan->paths, (std::vector<std::string>{"a", "a/x.txt", "a/X (2).TXT", "A", "a (2)", "_con"}));
}

TEST(RecvPaths, ListRulesOfTheWireRecord) {
  // An item without size or dir is an empty file; sizes are checked against
  // the total by the caller.
  auto list = proto::ParseFileList(R"({"purpose":"save","items":[{"path":"e"},{"path":"f","size":2}],"total":3})");
  ASSERT_TRUE(list);
  auto plan = files::RecvPaths(*list);
  ASSERT_TRUE(plan);
  EXPECT_NE(plan->sum, list->total);
  auto bad = proto::ParseFileList(R"({"purpose":"save","items":[{"path":"d","dir":true,"size":1}],"total":1})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(files::RecvPaths(*bad));
}

TEST(FileList, HeaderPiecesFollowTheJsonLength) {
  for (size_t len : {size_t{32768}, size_t{32769}}) {
    const auto pieces = proto::Split(proto::TFile, 7, proto::FileHead, std::string(len, 'x'));
    ASSERT_EQ(pieces.size(), len == 32768 ? 1u : 2u);
    EXPECT_TRUE(pieces.back().last);
    if (pieces.size() == 2) {
      EXPECT_FALSE(pieces[0].last);
      EXPECT_EQ(pieces[1].data.size(), 1u);
    }
  }
}

TEST(ListName, FirstTopLevelItemAndTheCountOfOthers) {
  EXPECT_EQ(files::ListName(proto::FileList{"save", {File("photo.jpg", 1), Dir("docs"), File("docs/a.txt", 1)}, 2}),
            i18n::Tf("%s 외 %d개", "photo.jpg", 1));
  EXPECT_EQ(files::ListName(proto::FileList{"save", {Dir("docs"), File("docs/a.txt", 1)}, 1}), "docs");
  EXPECT_EQ(files::ListName(proto::FileList{}), "");
}

TEST(SizeText, Table) {
  struct Case {
    int64_t n;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{{0, "0 B"},
                                                   {999, "999 B"},
                                                   {1000, "1.0 KB"},
                                                   {999999, "1000.0 KB"},
                                                   {1000000, "1.0 MB"},
                                                   {999999999, "1000.0 MB"},
                                                   {1000000000, "1.00 GB"},
                                                   {4294967296, "4.29 GB"}}) {
    EXPECT_EQ(files::SizeText(c.n), c.text) << c.n;
  }
}

// A receiver whose disk is short says what the batch needs, what is free
// and what must stay free, as three items: on a nearly full disk the reserve
// is larger than what is free, and so no part of it. The sender reads the
// Korean text back into its own language, and the forms of older builds
// too.
TEST(NoSpaceReason, NamesTheNeedTheFreeSpaceAndTheReserve) {
  const i18n::Lang en("en");
  struct Case {
    std::string_view format;
    std::string sent;  // the Korean text filled in by the receiver
    std::string english;
  };
  const Case cases[] = {
      {files::kNoSpaceReason,
       "받는 컴퓨터의 디스크 공간이 모자랍니다(필요 62.9 MB, 남은 공간 5.2 MB, 늘 비워 둘 공간 209.7 MB)",
       "Not enough disk space on the receiving computer (needs 62.9 MB, 5.2 MB free, 209.7 MB must stay free)"},
      {files::kNoSpaceReasonPartOfFree,
       "받는 컴퓨터의 디스크 공간이 모자랍니다(필요 62.9 MB, 남은 공간 5.2 MB, 그중 209.7 MB는 늘 비워 둡니다)",
       "Not enough disk space on the receiving computer (needed 62.9 MB, free 5.2 MB, of which 209.7 MB is always "
       "kept free)"},
      {files::kNoSpaceReasonBefore, "받는 컴퓨터의 디스크 공간이 모자랍니다(필요 62.9 MB, 남은 공간 5.2 MB)",
       "Not enough disk space on the receiving computer (needed 62.9 MB, free 5.2 MB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const bool reserve = c.format != files::kNoSpaceReasonBefore;
    const std::string made = reserve ? base::Sprintf(c.format, "62.9 MB", "5.2 MB", "209.7 MB")
                                     : base::Sprintf(c.format, "62.9 MB", "5.2 MB");
    EXPECT_EQ(made, c.sent);
    const std::string shown =
        reserve ? en.Tf(c.format, "62.9 MB", "5.2 MB", "209.7 MB") : en.Tf(c.format, "62.9 MB", "5.2 MB");
    EXPECT_EQ(shown, c.english);
    const std::string here =
        reserve ? i18n::Tf(c.format, "62.9 MB", "5.2 MB", "209.7 MB") : i18n::Tf(c.format, "62.9 MB", "5.2 MB");
    EXPECT_EQ(files::ReasonFromPeer(c.sent), here);
  }
}

TEST(DoneWait, GrowsWithTheTotal) {
  using std::chrono::seconds;
  EXPECT_EQ(files::DoneWait(25 << 20), seconds(122));
  EXPECT_EQ(files::DoneWait((10 << 20) - 1), seconds(120));
  EXPECT_EQ(files::DoneWait(0), seconds(120));
}

TEST(SpeedText, RoundsToMillisecondsAndNeverDividesByZero) {
  EXPECT_EQ(files::SpeedText(3000000, std::chrono::milliseconds(1500)), "1.5s, 2.0MB/s");
  EXPECT_EQ(files::SpeedText(1000, base::Duration::zero()), "1ms, 1.0MB/s");
}

}  // namespace
}  // namespace app
