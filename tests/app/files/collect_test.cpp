#include "app/files/collect.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "files_fixture.h"
#include "i18n/i18n.h"

namespace app {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Paths(const files::Collected& c) {
  std::vector<std::string> out;
  for (const auto& it : c.list.items) out.push_back(it.path + (it.dir ? "/" : ""));
  return out;
}

TEST(CollectFiles, WalksFoldersInByteOrderSkippingJunkAndLinks) {
  testing::TempDir dir;
  const fs::path top = dir.Path() / "tree";
  testing::WriteFile(top / "b.txt", "bb");
  testing::WriteFile(top / "a/z.txt", "z");
  testing::WriteFile(top / "a/.DS_Store", "junk");
  testing::WriteFile(top / "a/._z.txt", "junk");
  testing::WriteFile(top / "__MACOSX_like/._x", "junk");
  testing::WriteFile(top / "Thumbs.db/inner.txt", "in");  // a junk-named folder: its contents stay
  testing::WriteFile(top / "back\\slash.txt", "s");
  testing::WriteFile(top / "empty", "");
  fs::create_directories(top / "only-junk");
  testing::WriteFile(top / "only-junk/.DS_Store", "x");
  fs::create_symlink(top / "b.txt", top / "link.txt");
  fs::create_directory_symlink(top / "a", top / "linkdir");
  auto c = files::CollectFiles({top.string()}, 0);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(Paths(*c), (std::vector<std::string>{"tree/", "tree/Thumbs.db/inner.txt", "tree/__MACOSX_like/", "tree/a/",
                                                 "tree/a/z.txt", "tree/b.txt", "tree/back_slash.txt", "tree/empty",
                                                 "tree/only-junk/"}));
  EXPECT_EQ(c->list.total, 2 + 1 + 2 + 1);
  ASSERT_EQ(c->sources.size(), c->list.items.size());
  EXPECT_EQ(c->sources[0], "");
  EXPECT_EQ(c->sources[4], (top / "a/z.txt").string());
}

TEST(CollectFiles, TopLevelNamesAreCleanedAndUnique) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "one/Report.txt", "1");
  testing::WriteFile(dir.Path() / "two/report.TXT", "22");
  testing::WriteFile(dir.Path() / "one/.bashrc", "a");
  testing::WriteFile(dir.Path() / "two/.bashrc", "b");
  testing::WriteFile(dir.Path() / "x/con", "c");
  fs::create_symlink(dir.Path() / "one/Report.txt", dir.Path() / "toplink");
  auto c = files::CollectFiles({(dir.Path() / "one/Report.txt").string(), (dir.Path() / "two/report.TXT").string(),
                                (dir.Path() / "one/.bashrc").string(), (dir.Path() / "two/.bashrc").string(),
                                (dir.Path() / "x/con").string(), (dir.Path() / "toplink").string()},
                               0);
  ASSERT_TRUE(c);
  EXPECT_EQ(Paths(*c),
            (std::vector<std::string>{"Report.txt", "report (2).TXT", ".bashrc", " (2).bashrc", "_con", "toplink"}));
  // A top-level link to a file is sent as the file, under the link's name.
  EXPECT_EQ(c->list.items.back().size, 1);
}

TEST(CollectFiles, LimitsAndErrors) {
  testing::TempDir dir;
  testing::WriteFile(dir.Path() / "f", std::string(10, 'x'));
  EXPECT_TRUE(files::CollectFiles({(dir.Path() / "f").string()}, 10));
  auto big = files::CollectFiles({(dir.Path() / "f").string()}, 9);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), i18n::Tf("파일이 너무 커서 보내지 않았습니다(%s 넘음)", "9 B"));
  auto missing = files::CollectFiles({(dir.Path() / "nope").string()}, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), i18n::Tf("'%s'을(를) 찾을 수 없습니다", "nope"));
  auto none = files::CollectFiles({"/dev/null"}, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), i18n::T("보낼 파일이 없습니다"));
}

}  // namespace
}  // namespace app
