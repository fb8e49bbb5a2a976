// The monitor list of a Windows desktop, through faked enumeration: the
// primary monitor first and at the origin, the others in the system's order.
#include "platform/win_monitors_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/win_procs.h"
#include "platform/procs_windows.h"

namespace platform::win {
namespace {

struct FakeMonitor {
  RECT rect;
  bool primary;
};
std::vector<FakeMonitor> g_monitors;

BOOL WINAPI fakeEnum(HDC, LPCRECT, MONITORENUMPROC proc, LPARAM data) {
  for (size_t i = 0; i < g_monitors.size(); ++i) {
    // The handle is the index plus one: never null.
    if (!proc(reinterpret_cast<HMONITOR>(i + 1), nullptr, nullptr, data)) break;
  }
  return TRUE;
}

BOOL WINAPI fakeInfo(HMONITOR monitor, LPMONITORINFO info) {
  const size_t i = reinterpret_cast<size_t>(monitor) - 1;
  if (i >= g_monitors.size() || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  info->rcMonitor = g_monitors[i].rect;
  info->rcWork = g_monitors[i].rect;
  info->dwFlags = g_monitors[i].primary ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

TEST(WinMonitors, PrimaryFirstAtTheOrigin) {
  base::win::ScopedProcOverride<decltype(win::EnumDisplayMonitors)> e{win::EnumDisplayMonitors, &fakeEnum};
  base::win::ScopedProcOverride<decltype(win::GetMonitorInfoW)> i{win::GetMonitorInfoW, &fakeInfo};
  struct Case {
    std::string name;
    std::vector<FakeMonitor> monitors;
    std::vector<geom::Rect> want;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one", {{{0, 0, 1920, 1080}, true}}, {{0, 0, 1920, 1080}}},
      {"primary listed second",
       {{{-1280, 100, 0, 1124}, false}, {{0, 0, 1920, 1080}, true}},
       {{0, 0, 1920, 1080}, {-1280, 100, 1280, 1024}}},
      {"three, the primary in the middle",
       {{{1920, 0, 3840, 2160}, false}, {{0, 0, 1920, 1080}, true}, {{0, -768, 1024, 0}, false}},
       {{0, 0, 1920, 1080}, {1920, 0, 1920, 2160}, {0, -768, 1024, 768}}},
      {"no primary flag: the first is taken",
       {{{0, 0, 800, 600}, false}, {{800, 0, 1600, 600}, false}},
       {{0, 0, 800, 600}, {800, 0, 800, 600}}},
      {"a primary away from the origin moves everything with it",
       {{{100, 50, 1100, 850}, true}, {{1100, 50, 1900, 650}, false}},
       {{0, 0, 1000, 800}, {1000, 0, 800, 600}}},
      {"an inverted rectangle is empty",
       {{{0, 0, 1920, 1080}, true}, {{100, 100, 50, 50}, false}},
       {{0, 0, 1920, 1080}, {100, 100, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_monitors = c.monitors;
    EXPECT_EQ(ListMonitors().Rects(), c.want);
  }
}

}  // namespace
}  // namespace platform::win
