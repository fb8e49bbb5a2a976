// Binding the Windows platform: a start without -dry gets the desktop's
// own capture, injector and desktop, with the settings' move method; a dry
// run touches none of them.
#include "platform/windows/bind_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "platform/windows/input_fakes_windows.h"

namespace platform {
namespace {

using win::testing::FakeInput;
using win::testing::InputLog;

app::settings::Options withMoveMethod(const std::string& move_method) {
  app::settings::Options o;
  o.Config = std::make_shared<config::Config>();
  o.Config->move_method = move_method;
  return o;
}

TEST(BindWindows, WithoutDryTheNodeRunsOnTheDesktop) {
  struct Case {
    std::string move_method;
    // The injector places the pointer itself instead of an absolute move.
    bool warps;
  };
  const Case cases[] = {{"", false}, {"sendinput", false}, {"setcursorpos", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move_method);
    app::settings::Options o = withMoveMethod(c.move_method);
    Bind(o, {.dry = false, .gui = false});
    ASSERT_TRUE(o.Capture && o.Injector && o.Desk);
    // The capture's watchdog and the Task Manager chord have what they
    // need; the stuck-button watch does not run on Windows.
    EXPECT_TRUE(o.Desk->CanReadCursor());
    EXPECT_TRUE(o.Desk->CanOpenTaskManager());
    EXPECT_FALSE(o.Desk->CanReleaseButton());
    EXPECT_TRUE(o.Desk->CanKeepAwake());
    EXPECT_TRUE(o.Desk->CanListMonitors());

    FakeInput input;
    o.Injector->MoveTo(10, 20);
    EXPECT_EQ(InputLog::Get().Warps().size(), c.warps ? 1u : 0u);
    const std::vector<INPUT> in = InputLog::Get().Inputs();
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ((in[0].mi.dwFlags & MOUSEEVENTF_ABSOLUTE) != 0, !c.warps);
  }
}

TEST(BindWindows, ADryRunLeavesTheDesktopAlone) {
  app::settings::Options o = withMoveMethod("");
  Bind(o, {.dry = true, .gui = false});
  ASSERT_TRUE(o.Capture && o.Injector && o.Desk);
  // Neither the keep-awake moves nor the Task Manager reach the real
  // desktop from a dry run, and its input is not watched.
  EXPECT_FALSE(o.Desk->CanReadCursor());
  EXPECT_FALSE(o.Desk->CanOpenTaskManager());
  EXPECT_FALSE(o.Desk->CanKeepAwake());
  FakeInput input;
  o.Injector->MoveTo(10, 20);
  o.Injector->Button(input::Button::Left, true);
  EXPECT_TRUE(InputLog::Get().Inputs().empty());
  EXPECT_TRUE(InputLog::Get().Warps().empty());
}

}  // namespace
}  // namespace platform
