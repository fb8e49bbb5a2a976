// Monitor moves through a fake xrandr that prints a canned listing and
// records the arguments of every run.
#include "platform/linux/arrange_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "geom/layout.h"
#include "i18n/i18n.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;

// Each run appends its arguments, one a line, and a line "--" after them.
// "--query" prints the file `query` (and fails when `query-fails` exists);
// any other run prints `fails` to standard error and fails when it exists.
constexpr const char* kFakeXrandr = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" >> "$dir/args"
echo -- >> "$dir/args"
if [ "$1" = "--query" ]; then
  cat "$dir/query"
  [ -e "$dir/query-fails" ] && exit 3
  exit 0
fi
if [ -e "$dir/fails" ]; then
  echo "some output"
  cat "$dir/fails" >&2
  exit 1
fi
exit 0
)";

// The primary monitor DP-1 is on the right of HDMI-1 in the root window, so
// the desktop origin is 1280, 0. DP-2 is connected without a mode.
constexpr const char* kListing =
    "Screen 0: minimum 8 x 8, current 3200 x 1080, maximum 32767 x 32767\n"
    "DP-1 connected primary 1920x1080+1280+0 (normal left inverted right x axis y axis) 527mm x 296mm\n"
    "   1920x1080     60.00*+\n"
    "HDMI-1 connected 1280x1024+0+0 (normal left inverted right x axis y axis) 376mm x 301mm\n"
    "   1280x1024     60.02*+\n"
    "DP-2 connected (normal left inverted right x axis y axis)\n"
    "   1920x1080     60.00 +\n"
    "VGA-1 disconnected (normal left inverted right x axis y axis)\n";

// The same two monitors with the primary one at the root corner.
constexpr const char* kListingAtCorner =
    "DP-1 connected primary 1920x1080+0+0 (normal) 527mm x 296mm\n"
    "HDMI-1 connected 1280x1024+1920+0 (normal) 376mm x 301mm\n";

class FakeXrandr {
 public:
  FakeXrandr() : dir_(testing_files::NewTempDir("kp-xrandr-")) {
    WriteFile(Program(), kFakeXrandr);
    fs::permissions(Program(), fs::perms::owner_all);
  }
  ~FakeXrandr() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Program() const { return (dir_ / "xrandr").string(); }
  const fs::path& Dir() const { return dir_; }
  // Every run's arguments.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs(1);
    std::string text = ReadFile(dir_ / "args");
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      if (line == "--") {
        runs.emplace_back();
      } else {
        runs.back().push_back(line);
      }
    }
    runs.pop_back();
    return runs;
  }

 private:
  fs::path dir_;
};

using Runs = std::vector<std::vector<std::string>>;
const std::vector<std::string> kQuery = {"--query"};

TEST(ArrangeXrandr, MovesBecomeOneRunInDesktopPlusOrigin) {
  struct Case {
    const char* name;
    const char* listing;
    geom::Point origin;
    std::vector<geom::MonitorMove> moves;
    std::vector<std::string> applied;  // empty: only the query ran
  };
  const geom::Rect hdmi_left{-1280, 0, 1280, 1024}, dp1{0, 0, 1920, 1080}, hdmi_right{1920, 0, 1280, 1024};
  const std::vector<Case> cases = {
      {"the origin is added back",
       kListing,
       {1280, 0},
       {{hdmi_left, 1920, 0}},
       {"--output", "HDMI-1", "--pos", "3200x0"}},
      {"a move to the origin",
       kListing,
       {1920, 0},
       {{{-1920, 0, 1280, 1024}, 0, 0}},
       {"--output", "HDMI-1", "--pos", "1920x0"}},
      {"moves that keep their place are left out",
       kListing,
       {1280, 0},
       {{hdmi_left, -1280, 1080}, {dp1, 0, 0}, {dp1, 0, 0}},
       {"--output", "HDMI-1", "--pos", "0x1080"}},
      {"two real moves, both in one run",
       kListingAtCorner,
       {0, 0},
       {{hdmi_right, 1920, 1080}, {dp1, 3200, 0}},
       {"--output", "HDMI-1", "--pos", "1920x1080", "--output", "DP-1", "--pos", "3200x0"}},
      {"a move to the left shifts everything right",
       kListingAtCorner,
       {0, 0},
       {{hdmi_right, -1280, 0}},
       {"--output", "HDMI-1", "--pos", "0x0", "--output", "DP-1", "--pos", "1280x0"}},
      {"a move above shifts everything down",
       kListingAtCorner,
       {0, 0},
       {{hdmi_right, 200, -1024}},
       {"--output", "HDMI-1", "--pos", "200x0", "--output", "DP-1", "--pos", "0x1024"}},
      {"no real move runs nothing", kListing, {1280, 0}, {{hdmi_left, -1280, 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXrandr x;
    WriteFile(x.Dir() / "query", c.listing);
    auto done = ArrangeWithXrandr(c.moves, {.program = x.Program(), .origin = [&] { return c.origin; }});
    ASSERT_TRUE(done) << done.error().Text();
    Runs want;
    if (!c.applied.empty()) want = {kQuery, c.applied};
    EXPECT_EQ(x.Runs(), want);
  }
}

// The translated words in front of a failed listing's cause.
std::string listingFailed() {
  std::string words(i18n::T("모니터 정보를 읽지 못했습니다: %w"));
  return words.substr(0, words.rfind("%w"));
}

TEST(ArrangeXrandr, FailuresChangeNothing) {
  const std::string changed(i18n::T("모니터 구성이 바뀌었습니다. 다시 시도하세요"));
  struct Case {
    const char* name;
    std::vector<geom::MonitorMove> moves;
    const char* marker;  // a file that makes the fake fail
    std::string error;
    size_t runs;
  };
  const std::vector<Case> cases = {
      {"a monitor without a mode",
       {{{0, 0, 1920, 1080}, 100, 0}, {{1920, 0, 1920, 1080}, 0, 1080}},
       nullptr,
       changed,
       1},
      {"a monitor that is no longer where it was", {{{-1280, 0, 1280, 1000}, 1920, 0}}, nullptr, changed, 1},
      {"xrandr refuses the positions",
       {{{-1280, 0, 1280, 1024}, 1920, 0}},
       "fails",
       i18n::Tf("모니터 위치를 적용하지 못했습니다: %s", "some output\nxrandr: Configure crtc 1 failed"),
       2},
      {"the listing fails", {{{-1280, 0, 1280, 1024}, 1920, 0}}, "query-fails", listingFailed(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeXrandr x;
    WriteFile(x.Dir() / "query", kListing);
    if (c.marker) WriteFile(x.Dir() / c.marker, "xrandr: Configure crtc 1 failed\n");
    auto done = ArrangeWithXrandr(c.moves, {.program = x.Program(), .origin = [] { return geom::Point{1280, 0}; }});
    ASSERT_FALSE(done);
    // A failed listing names what failed after the translated words.
    EXPECT_EQ(done.error().Text().substr(0, c.error.size()), c.error);
    EXPECT_EQ(x.Runs().size(), c.runs);
  }

  // Without the program at all.
  auto missing = ArrangeWithXrandr({{{-1280, 0, 1280, 1024}, 1920, 0}},
                                   XrandrOptions{.program = "/nonexistent/xrandr", .origin = {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text().rfind(listingFailed(), 0), 0u);
}

TEST(ArrangeXrandr, OnlyOnX11WithXrandrOnThePath) {
  FakeXrandr x;
  WriteFile(x.Dir() / "query", kListing);
  testing_env::ScopedEnv env;
  env.Set("PATH", x.Dir().string());
  EXPECT_TRUE(CanArrangeMonitors("x11"));
  EXPECT_TRUE(CanArrangeMonitors(""));
  EXPECT_FALSE(CanArrangeMonitors("wayland"));
  auto refused =
      ArrangeMonitors({{{-1280, 0, 1280, 1024}, 1920, 0}}, "wayland", {.program = x.Program(), .origin = {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), i18n::T("이 컴퓨터에서는 모니터 위치를 바꿀 수 없습니다"));
  EXPECT_TRUE(x.Runs().empty());

  env.Set("PATH", (x.Dir() / "nothing-here").string());
  EXPECT_FALSE(CanArrangeMonitors("x11"));
}

}  // namespace
}  // namespace platform
