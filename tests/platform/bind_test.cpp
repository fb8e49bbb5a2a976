// The old operation fields of app::Options, filled from the run's desktop:
// each is there exactly when the desktop offers it, and reaches the desktop.
#include "platform/bind.h"

#include <gtest/gtest.h>

#include "fakes/fake_clipboard.h"
#include "fakes/recording_desktop.h"

namespace platform {
namespace {

using fakes::RecordingDesktop;

TEST(FillLegacyOptions, EachFieldIsThereExactlyWhenTheDesktopOffersIt) {
  struct Case {
    const char* name;
    RecordingDesktop::Offers offers;
  };
  Case cases[] = {
      {"nothing", {}},
      {"monitors", {.monitors = true}},
      {"monitors that move", {.monitors = true, .arrange = true}},
      {"the pointer", {.cursor = true}},
      {"keeping awake", {.awake = true}},
      {"power and the task manager", {.shutdown = true, .task_manager = true}},
      {"a title", {.title = true}},
      {"virtual files and lazy paste", {.virtual_files = true, .lazy_paste = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Options o;
    // Left from an earlier binding: the fill clears what is not offered.
    o.SetTitle = [](const std::string&) {};
    o.VirtualFront = [] { return true; };
    o.Desk = std::make_shared<RecordingDesktop>(c.offers);
    FillLegacyOptions(o);
    const RecordingDesktop::Offers& want = c.offers;
    EXPECT_EQ(static_cast<bool>(o.Monitors), want.monitors);
    EXPECT_EQ(static_cast<bool>(o.ArrangeMonitors), want.arrange);
    EXPECT_EQ(static_cast<bool>(o.CursorPos), want.cursor);
    for (bool there :
         {static_cast<bool>(o.KeepAwake), static_cast<bool>(o.StayAwake), static_cast<bool>(o.KeepDisplayOn),
          static_cast<bool>(o.DisplayAsleep), static_cast<bool>(o.WakeDisplay), static_cast<bool>(o.IdleTime)}) {
      EXPECT_EQ(there, want.awake);
    }
    EXPECT_EQ(static_cast<bool>(o.ShutdownComputer), want.shutdown);
    EXPECT_EQ(static_cast<bool>(o.OpenTaskManager), want.task_manager);
    EXPECT_EQ(static_cast<bool>(o.SetTitle), want.title);
    EXPECT_EQ(static_cast<bool>(o.VirtualClip), want.virtual_files);
    EXPECT_EQ(static_cast<bool>(o.VirtualHeld), want.virtual_files);
    EXPECT_EQ(o.LazyPaste, want.lazy_paste);
    EXPECT_FALSE(o.Clipboard || o.Drag);
    // What every desktop answers, and what none offers yet.
    EXPECT_TRUE(o.DiskFree && o.FrontApp && o.OpenURL && o.DownloadsDir && o.InjectionRefused);
    EXPECT_FALSE(o.VirtualFront || o.FinderFolder || o.FileProgress);
  }
}

TEST(FillLegacyOptions, TheFieldsReachTheDesktop) {
  fakes::FakeClipboard clip;
  RecordingDesktop::Offers all;
  all.monitors = all.arrange = all.cursor = all.awake = all.shutdown = all.task_manager = all.title = true;
  auto desk = std::make_shared<RecordingDesktop>(all, &clip);
  desk->SetMonitors(geom::Desktop{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
  app::Options o;
  o.Desk = desk;
  FillLegacyOptions(o);

  EXPECT_EQ(o.Monitors(), (geom::Desktop{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
  ASSERT_TRUE(o.ArrangeMonitors({geom::MonitorMove{{1920, 0, 1280, 1024}, 1920, 56}}));
  EXPECT_EQ(o.Monitors(), (geom::Desktop{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}}));

  // Answers the desktop does not know become the old "not valid" ones.
  EXPECT_EQ(o.CursorPos(), (std::tuple<int32_t, int32_t, bool>{0, 0, false}));
  desk->SetCursor(geom::Point{-5, 7});
  EXPECT_EQ(o.CursorPos(), (std::tuple<int32_t, int32_t, bool>{-5, 7, true}));
  EXPECT_EQ(o.IdleTime(), (std::pair<base::Duration, bool>{base::Duration::zero(), false}));
  desk->SetIdle(std::chrono::seconds(9));
  EXPECT_EQ(o.IdleTime(), (std::pair<base::Duration, bool>{std::chrono::seconds(9), true}));
  EXPECT_EQ(o.DiskFree(""), (std::pair<uint64_t, bool>{0, false}));
  EXPECT_EQ(o.DiskFree("/"), (std::pair<uint64_t, bool>{4096, true}));
  EXPECT_FALSE(o.DisplayAsleep());
  desk->SetAsleep(true);
  EXPECT_TRUE(o.DisplayAsleep());
  EXPECT_FALSE(o.InjectionRefused());
  desk->SetRefused(true);
  EXPECT_TRUE(o.InjectionRefused());
  EXPECT_EQ(o.FrontApp(), "front.app");
  EXPECT_EQ(o.DownloadsDir(), "/downloads");

  o.KeepAwake();
  o.StayAwake();
  o.KeepDisplayOn();
  o.WakeDisplay();
  ASSERT_TRUE(o.ShutdownComputer());
  ASSERT_TRUE(o.OpenTaskManager());
  o.OpenURL("https://example.com/");
  o.SetTitle("KestrelPass");
  EXPECT_EQ(desk->Calls(), (std::vector<std::string>{"ArrangeMonitors", "KeepAwake", "StayAwake", "KeepDisplayOn",
                                                     "WakeDisplay", "ShutdownComputer", "OpenTaskManager",
                                                     "OpenURL https://example.com/", "SetTitle KestrelPass"}));

  // The clipboard is the desktop's, and keeps the desktop alive.
  ASSERT_EQ(o.Clipboard.get(), &clip);
  std::weak_ptr<desktop::Desktop> weak = desk;
  desk.reset();
  o.Desk = nullptr;
  o.Monitors = nullptr;
  o.ArrangeMonitors = nullptr;
  EXPECT_FALSE(weak.expired());
}

TEST(ClearDesktop, EmptiesTheDesktopAndWhatCameFromIt) {
  app::Options o;
  o.Desk = std::make_shared<RecordingDesktop>(RecordingDesktop::Offers{.monitors = true, .awake = true});
  FillLegacyOptions(o);
  BindDryStandIns(o, "");
  ASSERT_TRUE(o.Monitors && o.KeepAwake && o.Injector);
  ClearDesktop(o);
  EXPECT_FALSE(o.Desk || o.Capture || o.Injector || o.Monitors || o.KeepAwake || o.DiskFree || o.OpenURL);
}

}  // namespace
}  // namespace platform
