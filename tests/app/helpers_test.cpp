#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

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
  for (const auto& c : cases) EXPECT_EQ(settings::WithPort(c.addr, c.port), c.want) << c.addr;
}

TEST(Texts, DurationsAndPlatformWords) {
  EXPECT_EQ(settings::DurationText(3s), "3s");
  EXPECT_EQ(settings::DurationText(250ms), "250ms");
  EXPECT_EQ(settings::DurationText(1500ms), "1.5s");
  EXPECT_EQ(settings::OsKorean("darwin"), "macOS");
  EXPECT_EQ(settings::OsKorean("windows"), "Windows");
  EXPECT_EQ(settings::OsKorean("linux"), "Linux");
  EXPECT_EQ(settings::OsKorean("plan9"), "plan9");
  EXPECT_EQ(settings::MinID("b", "a"), "a");
  EXPECT_EQ(settings::LatencyText(2ms), i18n::Tf("%.1fms — 좋음", 2.0));
  EXPECT_EQ(settings::LatencyText(1500us), i18n::Tf("%.1fms — 아주 좋음", 1.5));
  EXPECT_EQ(settings::LatencyText(30ms), i18n::Tf("%.0fms — 느림 (Wi-Fi 상태를 확인하거나 유선으로 연결하세요)", 30.0));
}

}  // namespace
}  // namespace app
