// The back-end word, and what every operation does without a display and on
// a Wayland session (whose layer answers "not available" for now).
#include "platform/linux/backend_linux.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/linux/bind_linux.h"
#include "platform/linux/capture_choice_linux.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/fake_bus_linux.h"
#include "platform/recording_handler.h"
#include "platform/wayland/wayland_linux.h"

namespace {

using testing_env::ScopedEnv;
using Opt = std::optional<std::string>;

// Every variable the choice reads, unset.
void ClearDisplays(ScopedEnv& env) {
  env.Unset("KESTRELPASS_BACKEND").Unset("WAYLAND_DISPLAY").Unset("XDG_SESSION_TYPE").Unset("DISPLAY");
}

TEST(Backend, ChoiceFromTheEnvironment) {
  struct Case {
    const char* what;
    Opt forced, wayland_display, session, display;
    std::string_view want;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}, {}, {}, ""},
      {"empty values count as unset", "", "", "", "", ""},
      {"DISPLAY alone", {}, {}, {}, ":5", "x11"},
      {"WAYLAND_DISPLAY wins over DISPLAY", {}, "wayland-0", {}, ":5", "wayland"},
      {"a Wayland session type without WAYLAND_DISPLAY", {}, {}, "wayland", {}, "wayland"},
      {"the session type is compared exactly", {}, {}, "Wayland", ":5", "x11"},
      {"an X11 session type", {}, {}, "x11", ":5", "x11"},
      {"a session type alone is no display", {}, {}, "x11", {}, ""},
      {"forced x11 over every Wayland sign", "x11", "wayland-0", "wayland", {}, "x11"},
      {"forced wayland without any display", "wayland", {}, {}, {}, "wayland"},
      {"forced wayland over DISPLAY", "wayland", {}, {}, ":5", "wayland"},
      {"capitals are ignored", "X11", "wayland-0", {}, ":5", "wayland"},
      {"capitals are ignored, nothing else", "X11", {}, {}, {}, ""},
      {"a trailing space is ignored", "wayland ", {}, {}, ":5", "x11"},
      {"another word is ignored", "xorg", {}, {}, ":5", "x11"},
  };
  for (const Case& c : cases) {
    ScopedEnv env;
    env.Put("KESTRELPASS_BACKEND", c.forced)
        .Put("WAYLAND_DISPLAY", c.wayland_display)
        .Put("XDG_SESSION_TYPE", c.session)
        .Put("DISPLAY", c.display);
    EXPECT_EQ(platform::Backend(), c.want) << c.what;
  }
}

TEST(Backend, FollowsAChangedEnvironmentAtOnce) {
  ScopedEnv env;
  ClearDisplays(env);
  EXPECT_EQ(platform::Backend(), "");
  env.Set("DISPLAY", ":7");
  EXPECT_EQ(platform::Backend(), "x11");
  env.Set("WAYLAND_DISPLAY", "wayland-1");
  EXPECT_EQ(platform::Backend(), "wayland");
  env.Unset("WAYLAND_DISPLAY");
  EXPECT_EQ(platform::Backend(), "x11");
}

TEST(Backend, WithoutADisplayEveryOperationFallsBack) {
  ScopedEnv env;
  ClearDisplays(env);

  auto supported = platform::Supported();
  ASSERT_FALSE(supported);
  EXPECT_TRUE(supported.error().Is(platform::kErrNoDisplay));
  EXPECT_EQ(supported.error().Text(), i18n::T("화면(X11·Wayland)을 찾을 수 없습니다. 바탕 화면에서 실행하세요"));

  // The capture fails at once, without a call on the handler and without
  // waiting for the stop token.
  auto session = std::make_shared<platform::X11Session>();
  const platform::CaptureChoice choice = platform::ChooseLinuxCapture(false, session);
  EXPECT_EQ(choice.name, "");
  testing_x11::RecordingHandler h;
  std::stop_source never;
  auto run = choice.capture->Run(h, never.get_token());
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Is(platform::kErrNoDisplay));
  EXPECT_TRUE(h.Lines().empty());

  auto desk = platform::NewLinuxDesktop(choice.name, session, {.clipboard = false});
  EXPECT_EQ(desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1920, 1080}}));
  EXPECT_EQ(desk->CursorPos(), std::nullopt);
  EXPECT_FALSE(desk->DisplayAsleep());
  EXPECT_FALSE(desk->IdleTime());

  auto injector = platform::NewInjector(choice.name, session);
  ASSERT_NE(injector, nullptr);
  EXPECT_NE(dynamic_cast<platform::NopInjector*>(injector.get()), nullptr);
  injector->MoveTo(5, 5);
  injector->Key(input::Key{0x70004, 0, 0}, true);

  // Neither the capture nor the power calls have anything to reach.
  choice.capture->Grab(10, 10);
  choice.capture->Release();
  choice.capture->Warp(1, 1);
  desk->KeepAwake();
  desk->WakeDisplay();
}

TEST(Backend, WaylandWithoutAPortalIsNotAvailable) {
  ScopedEnv env;
  ClearDisplays(env);
  env.Set("KESTRELPASS_BACKEND", "wayland");
  // A session bus on which no desktop portal runs.
  testing_bus::PrivateBus bus(testing_bus::Kind::kSession);
  ASSERT_TRUE(bus.Ok());

  const std::string unavailable(i18n::T(
      // clang-format off
      "이 Linux 화면(Wayland)은 입력 공유(InputCapture) 기능이 없습니다. GNOME 46·KDE Plasma 6.1 이상이 필요합니다. 로그인할 때 'Xorg'(X11) 세션을 고르면 쓸 수 있습니다"
      // clang-format on
      ));
  auto supported = platform::Supported();
  ASSERT_FALSE(supported);
  EXPECT_TRUE(supported.error().Is(platform::kErrWaylandUnavailable));
  EXPECT_EQ(supported.error().Text(), unavailable);

  auto session = std::make_shared<platform::X11Session>();
  const platform::CaptureChoice choice = platform::ChooseLinuxCapture(false, session);
  EXPECT_EQ(choice.name, "wayland");
  testing_x11::RecordingHandler h;
  std::stop_source never;
  auto run = choice.capture->Run(h, never.get_token());
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().Is(platform::kErrWaylandUnavailable));

  auto desk = platform::NewLinuxDesktop(choice.name, session, {.clipboard = false});
  EXPECT_EQ(desk->CursorPos(), std::nullopt);
  EXPECT_FALSE(desk->IdleTime());
  EXPECT_FALSE(desk->DisplayAsleep());
  EXPECT_EQ(desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1920, 1080}}));
  // The portal injector keeps trying in the background and drops input
  // meanwhile.
  auto injector = platform::NewInjector(choice.name, session);
  EXPECT_EQ(dynamic_cast<platform::NopInjector*>(injector.get()), nullptr);
  injector->MoveTo(5, 5);
  injector->Key(input::Key{0x70004, 0, 0}, true);
  EXPECT_EQ(platform::DisplayDetailsOf(platform::Backend()),
            std::vector<std::string>{i18n::Tf("화면 방식: %s, %s", "wayland", "amd64")});
}

TEST(Backend, ThePortalRefusalHasItsOwnIdentity) {
  const base::Error denied = platform::ErrPortalDenied();
  EXPECT_TRUE(denied.Is(platform::kErrPortalDenied));
  EXPECT_FALSE(denied.Is(platform::kErrWaylandUnavailable));
  EXPECT_EQ(denied.Text(), i18n::T("허락하지 않았습니다"));
}

TEST(DisplayReport, OneLinePerMonitorNumberedFromOne) {
  const geom::Desktop monitors{{0, 0, 2560, 1440}, {-1920, 0, 1920, 1080}};
  const std::vector<std::string> lines = platform::DisplayReportOf(monitors);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], i18n::Tf("모니터 %d  (%d,%d) %d×%d", 1, 0, 0, 2560, 1440));
  EXPECT_EQ(lines[1], i18n::Tf("모니터 %d  (%d,%d) %d×%d", 2, -1920, 0, 1920, 1080));
  EXPECT_NE(lines[1].find("2"), std::string::npos);
  EXPECT_NE(lines[1].find("(-1920,0)"), std::string::npos);
  EXPECT_NE(lines[1].find("1920×1080"), std::string::npos);
  EXPECT_TRUE(platform::DisplayReportOf(geom::Desktop{}).empty());
}

}  // namespace
