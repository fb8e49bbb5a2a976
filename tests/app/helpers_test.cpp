#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "app/install_files.h"
#include "app/node.h"
#include "harness.h"

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(WithPort, AddsThePortOnlyWhereThereIsNone) {
  struct {
    const char* addr;
    int port;
    const char* want;
  } cases[] = {
      {"192.168.0.10", 0, "192.168.0.10:24850"},
      {"192.168.0.10", 4000, "192.168.0.10:4000"},
      {"192.168.0.10:5000", 4000, "192.168.0.10:5000"},
      {"::1", 4000, "[::1]:4000"},
      {"[::1]:5000", 4000, "[::1]:5000"},
      {"[fe80::1]", 0, "[fe80::1]:24850"},
      {"pc.local", 0, "pc.local:24850"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithPort(c.addr, c.port), c.want) << c.addr;
}

TEST(Texts, DurationsAndPlatformWords) {
  EXPECT_EQ(DurationText(3s), "3s");
  EXPECT_EQ(DurationText(250ms), "250ms");
  EXPECT_EQ(DurationText(1500ms), "1.5s");
  EXPECT_EQ(OsKorean("darwin"), "macOS");
  EXPECT_EQ(OsKorean("windows"), "Windows");
  EXPECT_EQ(OsKorean("linux"), "Linux");
  EXPECT_EQ(OsKorean("plan9"), "plan9");
  EXPECT_EQ(MinID("b", "a"), "a");
  EXPECT_EQ(LatencyText(2ms), i18n::Tf("%.1fms — 좋음", 2.0));
  EXPECT_EQ(LatencyText(1500us), i18n::Tf("%.1fms — 아주 좋음", 1.5));
  EXPECT_EQ(LatencyText(30ms), i18n::Tf("%.0fms — 느림 (Wi-Fi 상태를 확인하거나 유선으로 연결하세요)", 30.0));
}

TEST(InstallFiles, CopyReplacesTheTargetWholeAndKeepsTheMode) {
  testing::TempDir dir;
  const std::string src = (dir.Path() / "src").string(), dst = (dir.Path() / "dst").string();
  std::ofstream(src) << "new program";
  std::ofstream(dst) << "old program, longer than the new one";
  ASSERT_TRUE(install::CopyFile(src, dst, 0755));
  std::ifstream in(dst);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "new program");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(install::FileExists(dst + ".new"));
  EXPECT_TRUE(install::Same(dst, dst));
  EXPECT_FALSE(install::Same(src, dst));
  EXPECT_TRUE(install::SameDir(dir.Path().string(), (dir.Path() / ".").string()));
  EXPECT_FALSE(install::SameDir("", dir.Path().string()));
  // Copying a file onto itself does nothing.
  ASSERT_TRUE(install::CopyFile(dst, dst, 0600));
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // A missing source fails and leaves no ".new" behind.
  EXPECT_FALSE(install::CopyFile(src + "-missing", dst, 0755));
  EXPECT_FALSE(install::FileExists(dst + ".new"));
  EXPECT_TRUE(install::FileExists(dst));
  EXPECT_FALSE(install::FileExists(dir.Path().string()));
}

}  // namespace
}  // namespace app
