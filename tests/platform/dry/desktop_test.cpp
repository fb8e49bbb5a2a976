#include "platform/dry/desktop.h"

#include <gtest/gtest.h>

#include "fakes/recording_desktop.h"
#include "geom/layout.h"

namespace platform {
namespace {

using geom::Rect;

TEST(DryDesk, ParseMonitors) {
  struct Case {
    std::string text;
    std::vector<Rect> want;
  };
  const Rect kDefault{0, 0, 1920, 1080};
  const Case cases[] = {
      {"0,0,1920,1080;1920,0,1280,1024", {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}},
      {" 0, 0, 800, 600 ; -1024,-100,1024,768 ", {{0, 0, 800, 600}, {-1024, -100, 1024, 768}}},
      {"0,0,1920,1080 primary;bad;1920,0,0,1080;", {{0, 0, 1920, 1080}}},  // text after the fourth number is ignored
      {"0,0,1920", {kDefault}},
      {"0 ,0,1920,1080", {kDefault}},  // the comma must follow the number
      {"0,0,-1920,1080", {kDefault}},
      {"0,0,1920,0", {kDefault}},
      {"a,b,c,d", {kDefault}},
      {"", {kDefault}},
      {";;;", {kDefault}},
      {"0,0,99999999999,1080", {kDefault}},  // beyond 32 bits
      {"+10,0,5,5", {{10, 0, 5, 5}}},
      {"1,2,3,4;5,6,7,8;9,10,11,12", {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMonitors(c.text)->Get(), geom::Desktop(c.want));
  }
}

TEST(DryDesk, ArrangeReplacesTheListOnlyOnSuccess) {
  auto desk = ParseMonitors("0,0,1920,1080;1920,0,1280,1024");
  const geom::Desktop before = desk->Get();

  auto refused = desk->Arrange({geom::MonitorMove{{0, 0, 1920, 1080}, 100, 0}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(geom::kErrPrimaryMove));
  EXPECT_EQ(desk->Get(), before);

  auto stale = desk->Arrange({geom::MonitorMove{{1920, 0, 1280, 1000}, -1280, 0}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(desk->Get(), before);

  ASSERT_TRUE(desk->Arrange({geom::MonitorMove{{1920, 0, 1280, 1024}, -1280, 0}}));
  EXPECT_EQ(desk->Get(), (geom::Desktop{{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}}));
}

// Where a dry run's monitors come from, and that only made-up ones move.
TEST(DryDesktop, MonitorsMadeUpElseRealElseOne) {
  const geom::Desktop real{{0, 0, 1280, 1024}};
  const geom::Desktop one{{0, 0, 1920, 1080}};
  struct Case {
    const char* name;
    std::string monitors;
    std::function<geom::Desktop()> real_monitors;
    geom::Desktop want;
    bool arrange;
  } cases[] = {
      {"made up, the real ones unread", "0,0,800,600;800,0,640,480",
       [] {
         return geom::Desktop{{0, 0, 1, 1}};
       },
       geom::Desktop{{0, 0, 800, 600}, {800, 0, 640, 480}}, true},
      {"the real desktop's", "", [&] { return real; }, real, false},
      {"a real desktop that lists none", "", [] { return geom::Desktop{}; }, one, false},
      {"no desktop", "", nullptr, one, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto desk = NewDryDesktop({.system = std::make_shared<fakes::RecordingDesktop>(),
                               .monitors = c.monitors,
                               .real_monitors = c.real_monitors});
    EXPECT_TRUE(desk->CanListMonitors());
    EXPECT_EQ(desk->Monitors(), c.want);
    EXPECT_EQ(desk->CanArrangeMonitors(), c.arrange);
    auto moved = desk->ArrangeMonitors({geom::MonitorMove{{800, 0, 640, 480}, 800, 20}});
    EXPECT_EQ(static_cast<bool>(moved), c.arrange);
    if (!c.arrange) {
      EXPECT_TRUE(moved.error().Is(desktop::kErrNotAvailable));
    }
  }
}

// A dry run reads the system through the desktop it is given, and reaches
// nothing else of it.
TEST(DryDesktop, OnlyTheSystemOperationsReachTheSystem) {
  fakes::RecordingDesktop::Offers all;
  all.monitors = all.arrange = all.cursor = all.awake = all.shutdown = all.task_manager = all.title = true;
  all.virtual_files = all.lazy_paste = true;
  auto system = std::make_shared<fakes::RecordingDesktop>(all);
  auto desk = NewDryDesktop({.system = system, .monitors = "", .real_monitors = nullptr});

  EXPECT_EQ(desk->FrontApp(), "front.app");
  EXPECT_EQ(desk->DiskFree("/"), std::optional<uint64_t>(4096));
  EXPECT_EQ(desk->DownloadsDir(), "/downloads");
  EXPECT_TRUE(desk->CanSetTitle());
  desk->SetTitle("t");
  desk->OpenURL("https://example.com/");

  EXPECT_FALSE(desk->CanReadCursor() || desk->CanKeepAwake() || desk->CanShutdown() || desk->CanOpenTaskManager() ||
               desk->CanPublishVirtual() || desk->LazyPaste());
  EXPECT_EQ(desk->Clipboard(), nullptr);
  EXPECT_EQ(desk->Dragger(), nullptr);
  EXPECT_EQ(desk->CursorPos(), std::nullopt);
  desk->KeepAwake();
  desk->StayAwake();
  desk->KeepDisplayOn();
  desk->WakeDisplay();
  EXPECT_FALSE(desk->ShutdownComputer());
  EXPECT_FALSE(desk->OpenTaskManager());
  EXPECT_EQ(system->Calls(), (std::vector<std::string>{"SetTitle t", "OpenURL https://example.com/"}));
}

}  // namespace
}  // namespace platform
