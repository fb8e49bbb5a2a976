// The monitors of a Windows desktop through faked system calls: the list
// (the primary monitor first and at the origin, the others in the system's
// order, the virtual screen when none is listed), the DDC/CI reports of
// several physical monitors, both arrangement roads and the known folders.
#include "platform/windows/monitors_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/win_procs.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

struct FakeMonitor {
  RECT rect;
  bool primary;
  std::wstring device = L"";
};
std::vector<FakeMonitor> g_monitors;

BOOL WINAPI fakeEnum(HDC, LPCRECT, MONITORENUMPROC proc, LPARAM data) {
  for (size_t i = 0; i < g_monitors.size(); ++i) {
    // The handle is the index plus one: never null.
    RECT r = g_monitors[i].rect;
    if (!proc(reinterpret_cast<HMONITOR>(i + 1), nullptr, &r, data)) break;
  }
  return TRUE;
}

BOOL WINAPI fakeInfo(HMONITOR monitor, LPMONITORINFO info) {
  const size_t i = reinterpret_cast<size_t>(monitor) - 1;
  if (i >= g_monitors.size() || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  info->rcMonitor = g_monitors[i].rect;
  info->rcWork = g_monitors[i].rect;
  info->dwFlags = g_monitors[i].primary ? MONITORINFOF_PRIMARY : 0;
  if (info->cbSize >= sizeof(MONITORINFOEXW)) {
    auto* ex = reinterpret_cast<MONITORINFOEXW*>(info);
    const std::wstring& d = g_monitors[i].device;
    std::memset(ex->szDevice, 0, sizeof ex->szDevice);
    std::memcpy(ex->szDevice, d.c_str(), std::min<size_t>(d.size(), CCHDEVICENAME - 1) * sizeof(wchar_t));
  }
  return TRUE;
}

int WINAPI fakeMetrics(int which) {
  switch (which) {
    case SM_XVIRTUALSCREEN:
      return -10;
    case SM_YVIRTUALSCREEN:
      return -20;
    case SM_CXVIRTUALSCREEN:
      return 1280;
    case SM_CYVIRTUALSCREEN:
      return 800;
    default:
      return 0;
  }
}

// Every test here enumerates the fake monitors.
class WinMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override { g_monitors.clear(); }
  base::win::ScopedProcOverride<decltype(win::EnumDisplayMonitors)> enum_{win::EnumDisplayMonitors, &fakeEnum};
  base::win::ScopedProcOverride<decltype(win::GetMonitorInfoW)> info_{win::GetMonitorInfoW, &fakeInfo};
  base::win::ScopedProcOverride<decltype(win::GetSystemMetrics)> metrics_{win::GetSystemMetrics, &fakeMetrics};
};

TEST_F(WinMonitorsTest, PrimaryFirstAtTheOrigin) {
  struct Case {
    std::string name;
    std::vector<FakeMonitor> monitors;
    std::vector<geom::Rect> want;
  };
  const std::vector<Case> cases = {
      // Never an empty desktop: the node needs a screen to cross from.
      {"none: the virtual screen", {}, {{-10, -20, 1280, 800}}},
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

// ---- Input names and DDC/CI

TEST(WinMonitorInputs, NamesByTheLowEightBits) {
  struct Case {
    std::uint32_t value;
    std::string name;
  };
  const std::vector<Case> cases = {
      {0x01, "VGA1"},
      {0x03, "DVI1"},
      {0x0F, "DisplayPort1"},
      {0x10, "DisplayPort2"},
      {0x11, "HDMI1"},
      {0x111, "HDMI1"},
      {0x13, "HDMI3"},
      {0x1B, "USB-C"},
      {0x90, "HDMI1(LG)"},
      {0xD1, "USB-C(LG)"},
      {0x05, i18n::Tf("알 수 없는 입력 %d", 5)},
      {0xFF05, i18n::Tf("알 수 없는 입력 %d", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputName(c.value), c.name) << c.value;
  }
}

TEST(WinMonitorInputs, DetailLinesReadTheCapabilityString) {
  const std::string not_told(i18n::T("알려 주지 않음"));
  struct Case {
    std::string name;
    std::string caps;
    std::string description;
    std::string model;
    std::string inputs;
  };
  const std::vector<Case> cases = {
      {"model and inputs in their order",
       "(prot(monitor)type(lcd)model(ABC123)cmds(01 02 03)vcp(10 12 14(05 08 0B) 16 18 1A 52 60( 11 12 0F) AC AE B2))",
       "Generic", "ABC123", "HDMI1(0x11), HDMI2(0x12), DisplayPort1(0x0F)"},
      {"any letter case", "MODEL(xy)VCP(60(0f 1b))", "", "xy", "DisplayPort1(0x0F), USB-C(0x1B)"},
      {"no list for code 60", "model(M1)vcp(10 12)", "", "M1", not_told},
      {"60 inside another number is not the code", "model(M1)vcp(160(11))", "", "M1", not_told},
      {"no model: the description", "vcp(60(11))", "Dell U2720Q", "Dell U2720Q", "HDMI1(0x11)"},
      {"pieces that are not numbers are skipped", "vcp(60(11 zz 12))", "", "", "HDMI1(0x11), HDMI2(0x12)"},
      {"an empty list", "vcp(60())", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetailLine(0, c.caps, c.description),
              i18n::Tf("%s: 모델 %s, 고를 수 있는 입력: %s", i18n::Tf("모니터 %d", 1), c.model, c.inputs));
  }
}

// Physical monitors behind each fake monitor: how many, whether the query
// works, and what each answers over DDC/CI.
struct FakePhysical {
  std::wstring description;
  bool answers_input = false;
  DWORD input = 0;
  DWORD maximum = 0;
  std::string caps;  // empty: no capability string
  bool caps_read = true;
};
std::map<size_t, std::vector<FakePhysical>> g_physical;  // by monitor index
std::map<size_t, bool> g_query_fails;
int g_destroyed = 0;

// A physical handle is 100 * (monitor + 1) + the physical index.
const FakePhysical* physicalOf(HANDLE h) {
  const auto v = reinterpret_cast<size_t>(h);
  const size_t monitor = v / 100 - 1, index = v % 100;
  auto it = g_physical.find(monitor);
  if (it == g_physical.end() || index >= it->second.size()) return nullptr;
  return &it->second[index];
}

BOOL WINAPI fakeCount(HMONITOR m, LPDWORD count) {
  const size_t i = reinterpret_cast<size_t>(m) - 1;
  auto it = g_physical.find(i);
  *count = it == g_physical.end() ? 0 : static_cast<DWORD>(it->second.size());
  return it != g_physical.end();
}

BOOL WINAPI fakePhysical(HMONITOR m, DWORD count, LPPHYSICAL_MONITOR out) {
  const size_t i = reinterpret_cast<size_t>(m) - 1;
  if (g_query_fails[i]) return FALSE;
  const auto& list = g_physical[i];
  for (DWORD k = 0; k < count && k < list.size(); ++k) {
    out[k].hPhysicalMonitor = reinterpret_cast<HANDLE>(100 * (i + 1) + k);
    std::memset(out[k].szPhysicalMonitorDescription, 0, sizeof out[k].szPhysicalMonitorDescription);
    std::memcpy(out[k].szPhysicalMonitorDescription, list[k].description.c_str(),
                list[k].description.size() * sizeof(wchar_t));
  }
  return TRUE;
}

BOOL WINAPI fakeDestroy(DWORD count, LPPHYSICAL_MONITOR) {
  g_destroyed += static_cast<int>(count);
  return TRUE;
}

BOOL WINAPI fakeVcp(HANDLE h, BYTE code, VcpCodeType*, DWORD* current, DWORD* maximum) {
  const FakePhysical* p = physicalOf(h);
  if (p == nullptr || code != 0x60 || !p->answers_input) return FALSE;
  *current = p->input;
  *maximum = p->maximum;
  return TRUE;
}

BOOL WINAPI fakeCapsLength(HANDLE h, DWORD* length) {
  const FakePhysical* p = physicalOf(h);
  if (p == nullptr || p->caps.empty()) return FALSE;
  *length = static_cast<DWORD>(p->caps.size() + 1);
  return TRUE;
}

BOOL WINAPI fakeCaps(HANDLE h, LPSTR out, DWORD length) {
  const FakePhysical* p = physicalOf(h);
  if (p == nullptr || !p->caps_read || length < p->caps.size() + 1) return FALSE;
  std::memcpy(out, p->caps.c_str(), p->caps.size() + 1);
  return TRUE;
}

class WinDdcTest : public WinMonitorsTest {
 protected:
  void SetUp() override {
    WinMonitorsTest::SetUp();
    g_physical.clear();
    g_query_fails.clear();
    g_destroyed = 0;
  }
  base::win::ScopedProcOverride<decltype(win::GetNumberOfPhysicalMonitorsFromHMONITOR)> count_{
      win::GetNumberOfPhysicalMonitorsFromHMONITOR, &fakeCount};
  base::win::ScopedProcOverride<decltype(win::GetPhysicalMonitorsFromHMONITOR)> get_{
      win::GetPhysicalMonitorsFromHMONITOR, &fakePhysical};
  base::win::ScopedProcOverride<decltype(win::DestroyPhysicalMonitors)> destroy_{win::DestroyPhysicalMonitors,
                                                                                 &fakeDestroy};
  base::win::ScopedProcOverride<decltype(win::GetVCPFeatureAndVCPFeatureReply)> vcp_{
      win::GetVCPFeatureAndVCPFeatureReply, &fakeVcp};
  base::win::ScopedProcOverride<decltype(win::GetCapabilitiesStringLength)> caps_length_{
      win::GetCapabilitiesStringLength, &fakeCapsLength};
  base::win::ScopedProcOverride<decltype(win::CapabilitiesRequestAndCapabilitiesReply)> caps_{
      win::CapabilitiesRequestAndCapabilitiesReply, &fakeCaps};
};

TEST_F(WinDdcTest, ReportsEveryPhysicalMonitorInOrder) {
  g_monitors = {{{0, 0, 1920, 1080}, true}, {{-1280, 0, 0, 1024}, false}, {{1920, 0, 3840, 1080}, false}};
  // Two physical monitors behind the first (they share its number), none
  // behind the second, a failing query behind the third.
  g_physical[0] = {{L"Dell U2720Q", true, 0x111, 0x1B, "model(U2720Q)vcp(60(0F 11 1B))"},
                   {L"", false, 0, 0, "vcp(10)", false}};
  g_physical[2] = {{L"LG", true, 0x90, 0xD1, ""}};
  g_query_fails[2] = true;

  const std::string head1 = i18n::Tf("모니터 %d  (%d,%d) %d×%d", 1, 0, 0, 1920, 1080);
  const std::string head2 = i18n::Tf("모니터 %d  (%d,%d) %d×%d", 2, -1280, 0, 1280, 1024);
  const std::string head3 = i18n::Tf("모니터 %d  (%d,%d) %d×%d", 3, 1920, 0, 1920, 1080);
  EXPECT_EQ(DisplayReport(),
            (std::vector<std::string>{
                i18n::Tf("%s  → 지금 입력: %s (값 0x%02X, 최대 0x%02X)", head1 + "  Dell U2720Q", "HDMI1", 0x111, 0x1B),
                i18n::Tf("%s  → 지금 입력: 응답 없음(DDC/CI 꺼짐 또는 다른 입력을 보여 주는 중)", head1),
                i18n::Tf("%s  → DDC/CI 사용 불가(모니터 핸들 없음)", head2),
                i18n::Tf("%s  → DDC/CI 사용 불가(모니터 핸들 없음)", head3),
            }));
  EXPECT_EQ(g_destroyed, 2) << "the physical handles are given back";

  g_destroyed = 0;
  const std::string m1 = i18n::Tf("모니터 %d", 1);
  EXPECT_EQ(
      DisplayDetails(),
      (std::vector<std::string>{
          i18n::Tf("%s: 모델 %s, 고를 수 있는 입력: %s", m1, "U2720Q", "DisplayPort1(0x0F), HDMI1(0x11), USB-C(0x1B)"),
          i18n::Tf("%s: 모니터 기능 목록을 받지 못했습니다", m1),
          i18n::Tf("%s: DDC/CI 사용 불가", i18n::Tf("모니터 %d", 2)),
          i18n::Tf("%s: DDC/CI 사용 불가", i18n::Tf("모니터 %d", 3)),
      }));
  EXPECT_EQ(g_destroyed, 2);
}

TEST_F(WinDdcTest, AMonitorWithoutACapabilityStringSaysSo) {
  g_monitors = {{{0, 0, 1920, 1080}, true}};
  g_physical[0] = {{L"", true, 0x0F, 0x1B, ""}};
  EXPECT_EQ(DisplayDetails(),
            (std::vector<std::string>{i18n::Tf("%s: 모니터 기능 목록을 받지 못했습니다(DDC/CI가 꺼져 있을 수 있음)",
                                               i18n::Tf("모니터 %d", 1))}));
}

// ---- Arrangement through the display configuration

std::vector<DISPLAYCONFIG_MODE_INFO> g_modes;
std::vector<DISPLAYCONFIG_MODE_INFO> g_applied;
int g_set_calls = 0;
LONG g_set_answer = ERROR_SUCCESS;
UINT32 g_set_flags = 0;

DISPLAYCONFIG_MODE_INFO sourceMode(int x, int y, UINT32 w, UINT32 h) {
  DISPLAYCONFIG_MODE_INFO m{};
  m.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE;
  m.sourceMode.width = w;
  m.sourceMode.height = h;
  m.sourceMode.position.x = x;
  m.sourceMode.position.y = y;
  return m;
}

DISPLAYCONFIG_MODE_INFO targetMode() {
  DISPLAYCONFIG_MODE_INFO m{};
  m.infoType = DISPLAYCONFIG_MODE_INFO_TYPE_TARGET;
  return m;
}

LONG WINAPI fakeSizes(UINT32 flags, UINT32* paths, UINT32* modes) {
  if (flags != QDC_ONLY_ACTIVE_PATHS) return ERROR_INVALID_PARAMETER;
  *paths = static_cast<UINT32>(g_modes.size());
  *modes = static_cast<UINT32>(g_modes.size());
  return ERROR_SUCCESS;
}

LONG WINAPI fakeQuery(UINT32 flags, UINT32* paths, DISPLAYCONFIG_PATH_INFO*, UINT32* modes,
                      DISPLAYCONFIG_MODE_INFO* mode_info, DISPLAYCONFIG_TOPOLOGY_ID* topology) {
  if (flags != QDC_ONLY_ACTIVE_PATHS || topology != nullptr || *modes < g_modes.size()) return ERROR_INVALID_PARAMETER;
  std::copy(g_modes.begin(), g_modes.end(), mode_info);
  *paths = static_cast<UINT32>(g_modes.size());
  *modes = static_cast<UINT32>(g_modes.size());
  return ERROR_SUCCESS;
}

LONG WINAPI fakeSet(UINT32, DISPLAYCONFIG_PATH_INFO*, UINT32 modes, DISPLAYCONFIG_MODE_INFO* mode_info, UINT32 flags) {
  ++g_set_calls;
  g_set_flags = flags;
  g_applied.assign(mode_info, mode_info + modes);
  return g_set_answer;
}

class WinArrangeTest : public WinMonitorsTest {
 protected:
  void SetUp() override {
    WinMonitorsTest::SetUp();
    g_modes.clear();
    g_applied.clear();
    g_set_calls = 0;
    g_set_answer = ERROR_SUCCESS;
    g_set_flags = 0;
  }
  base::win::ScopedProcOverride<decltype(win::GetDisplayConfigBufferSizes)> sizes_{win::GetDisplayConfigBufferSizes,
                                                                                   &fakeSizes};
  base::win::ScopedProcOverride<decltype(win::QueryDisplayConfig)> query_{win::QueryDisplayConfig, &fakeQuery};
  base::win::ScopedProcOverride<decltype(win::SetDisplayConfig)> set_{win::SetDisplayConfig, &fakeSet};
};

struct Pos {
  int x, y;
  bool operator==(const Pos&) const = default;
};

std::vector<Pos> sourcePositions(const std::vector<DISPLAYCONFIG_MODE_INFO>& modes) {
  std::vector<Pos> out;
  for (const auto& m : modes) {
    if (m.infoType == DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE)
      out.push_back({m.sourceMode.position.x, m.sourceMode.position.y});
  }
  return out;
}

TEST_F(WinArrangeTest, TheDisplayConfigurationMovesEachMonitorOnce) {
  struct Case {
    std::string name;
    std::vector<DISPLAYCONFIG_MODE_INFO> modes;
    std::vector<geom::MonitorMove> moves;
    bool ok;
    int set_calls;
    std::vector<Pos> applied;
  };
  const std::vector<Case> cases = {
      {"one monitor moves",
       {sourceMode(0, 0, 1920, 1080), targetMode(), sourceMode(1920, 0, 1280, 1024)},
       {{{1920, 0, 1280, 1024}, -1280, 0}},
       true,
       1,
       {{0, 0}, {-1280, 0}}},
      {"two monitors of one size swap places",
       {sourceMode(0, 0, 1920, 1080), sourceMode(1920, 0, 1920, 1080)},
       {{{0, 0, 1920, 1080}, 1920, 0}, {{1920, 0, 1920, 1080}, 0, 0}},
       true,
       1,
       {{1920, 0}, {0, 0}}},
      {"a cloned display moves all its records",
       {sourceMode(1920, 0, 1280, 1024), sourceMode(0, 0, 1920, 1080), sourceMode(1920, 0, 1280, 1024)},
       {{{1920, 0, 1280, 1024}, 0, 1080}},
       true,
       1,
       {{0, 1080}, {0, 0}, {0, 1080}}},
      {"moves that keep their places change nothing",
       {sourceMode(0, 0, 1920, 1080)},
       {{{0, 0, 1920, 1080}, 0, 0}},
       true,
       0,
       {}},
      {"a size that differs does not match",
       {sourceMode(0, 0, 1920, 1080)},
       {{{0, 0, 1920, 1200}, 100, 0}},
       false,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_modes = c.modes;
    g_set_calls = 0;
    g_applied.clear();
    EXPECT_EQ(ArrangeCCD(c.moves).has_value(), c.ok);
    EXPECT_EQ(g_set_calls, c.set_calls);
    EXPECT_EQ(sourcePositions(g_applied), c.applied);
    if (c.set_calls > 0) {
      EXPECT_EQ(g_set_flags, 0x6A0u);
    }
  }
}

// ---- Arrangement through the older display settings

struct Staged {
  std::wstring device;
  int x, y;
  DWORD fields;
  bool operator==(const Staged&) const = default;
};
std::vector<Staged> g_staged;
int g_applies = 0;
std::map<std::wstring, LONG> g_refuse;  // device -> answer to its staging
LONG g_apply_answer = DISP_CHANGE_SUCCESSFUL;
std::wstring g_unreadable;

BOOL WINAPI fakeReadMode(LPCWSTR device, DWORD mode, DEVMODEW* out) {
  if (mode != ENUM_CURRENT_SETTINGS || out->dmSize != sizeof(DEVMODEW) || device == g_unreadable) return FALSE;
  for (const auto& m : g_monitors) {
    if (m.device == device) {
      out->dmFields = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT;
      out->dmPosition.x = m.rect.left;
      out->dmPosition.y = m.rect.top;
      return TRUE;
    }
  }
  return FALSE;
}

LONG WINAPI fakeChange(LPCWSTR device, DEVMODEW* mode, HWND, DWORD flags, LPVOID) {
  if (device == nullptr && mode == nullptr && flags == 0) {
    ++g_applies;
    return g_apply_answer;
  }
  if (flags != (CDS_UPDATEREGISTRY | CDS_NORESET)) return DISP_CHANGE_BADFLAGS;
  if (auto it = g_refuse.find(device); it != g_refuse.end()) {
    return it->second;
  }
  g_staged.push_back(
      {device, static_cast<int>(mode->dmPosition.x), static_cast<int>(mode->dmPosition.y), mode->dmFields});
  return DISP_CHANGE_SUCCESSFUL;
}

TEST_F(WinMonitorsTest, TheDisplaySettingsStageEveryMoveThenApplyOnce) {
  base::win::ScopedProcOverride<decltype(win::EnumDisplaySettingsW)> read{win::EnumDisplaySettingsW, &fakeReadMode};
  base::win::ScopedProcOverride<decltype(win::ChangeDisplaySettingsExW)> change{win::ChangeDisplaySettingsExW,
                                                                                &fakeChange};
  const std::vector<FakeMonitor> two_alike = {{{0, 0, 1920, 1080}, true, L"\\\\.\\DISPLAY1"},
                                              {{1920, 0, 3840, 1080}, false, L"\\\\.\\DISPLAY2"}};
  const std::vector<FakeMonitor> three = {{{0, 0, 1920, 1080}, true, L"\\\\.\\DISPLAY1"},
                                          {{1920, 0, 3200, 1024}, false, L"\\\\.\\DISPLAY2"},
                                          {{-800, 0, 0, 600}, false, L"\\\\.\\DISPLAY3"}};
  const std::string changed(i18n::T("모니터 구성이 바뀌었습니다. 다시 시도하세요"));
  struct Case {
    std::string name;
    std::vector<FakeMonitor> monitors;
    std::vector<geom::MonitorMove> moves;
    std::map<std::wstring, LONG> refuse;
    std::wstring unreadable;
    LONG apply_answer;
    std::string error;  // empty: success
    std::vector<Staged> staged;
    int applies;
  };
  const std::vector<Case> cases = {
      {"two monitors of one size swap places",
       two_alike,
       {{{0, 0, 1920, 1080}, 1920, 0}, {{1920, 0, 1920, 1080}, 0, 0}},
       {},
       L"",
       DISP_CHANGE_SUCCESSFUL,
       "",
       {{L"\\\\.\\DISPLAY1", 1920, 0, DM_POSITION}, {L"\\\\.\\DISPLAY2", 0, 0, DM_POSITION}},
       1},
      {"no real move reads and changes nothing",
       three,
       {{{1920, 0, 1280, 1024}, 1920, 0}},
       {},
       L"",
       DISP_CHANGE_SUCCESSFUL,
       "",
       {},
       0},
      {"a place that matches no monitor",
       three,
       {{{5000, 0, 1280, 1024}, 0, 1080}},
       {},
       L"",
       DISP_CHANGE_SUCCESSFUL,
       changed,
       {},
       0},
      {"a mode that cannot be read stages nothing",
       three,
       {{{1920, 0, 1280, 1024}, 0, 1080}, {{-800, 0, 800, 600}, -800, 100}},
       {},
       L"\\\\.\\DISPLAY3",
       DISP_CHANGE_SUCCESSFUL,
       std::string(i18n::T("모니터 설정을 읽지 못했습니다")),
       {},
       0},
      {"a refused place puts back what was staged before it",
       three,
       {{{1920, 0, 1280, 1024}, 0, 1080}, {{-800, 0, 800, 600}, -800, 100}},
       {{L"\\\\.\\DISPLAY3", DISP_CHANGE_BADMODE}},
       L"",
       DISP_CHANGE_SUCCESSFUL,
       i18n::Errf("Windows가 모니터 위치를 받아들이지 않았습니다(%d)", DISP_CHANGE_BADMODE).Text(),
       {{L"\\\\.\\DISPLAY2", 0, 1080, DM_POSITION}, {L"\\\\.\\DISPLAY2", 1920, 0, DM_POSITION}},
       0},
      {"the apply fails",
       three,
       {{{-800, 0, 800, 600}, -800, 100}},
       {},
       L"",
       DISP_CHANGE_FAILED,
       i18n::Errf("모니터 위치를 적용하지 못했습니다(%d)", DISP_CHANGE_FAILED).Text(),
       {{L"\\\\.\\DISPLAY3", -800, 100, DM_POSITION}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_monitors = c.monitors;
    g_refuse = c.refuse;
    g_unreadable = c.unreadable;
    g_apply_answer = c.apply_answer;
    g_staged.clear();
    g_applies = 0;
    auto r = ArrangeLegacy(c.moves);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.error);
    }
    EXPECT_EQ(g_staged, c.staged);
    EXPECT_EQ(g_applies, c.applies);
  }
}

// A failing display configuration hands the same moves to the older road.
TEST_F(WinArrangeTest, AFailedConfigurationFallsBackToTheDisplaySettings) {
  base::win::ScopedProcOverride<decltype(win::EnumDisplaySettingsW)> read{win::EnumDisplaySettingsW, &fakeReadMode};
  base::win::ScopedProcOverride<decltype(win::ChangeDisplaySettingsExW)> change{win::ChangeDisplaySettingsExW,
                                                                                &fakeChange};
  g_monitors = {{{0, 0, 1920, 1080}, true, L"\\\\.\\DISPLAY1"}, {{1920, 0, 3200, 1024}, false, L"\\\\.\\DISPLAY2"}};
  g_modes = {sourceMode(0, 0, 1920, 1080), sourceMode(1920, 0, 1280, 1024)};
  g_set_answer = ERROR_GEN_FAILURE;
  g_refuse.clear();
  g_unreadable.clear();
  g_apply_answer = DISP_CHANGE_SUCCESSFUL;
  g_staged.clear();
  g_applies = 0;
  ASSERT_TRUE(ArrangeMonitors({{{1920, 0, 1280, 1024}, -1280, 0}}).has_value());
  EXPECT_EQ(g_set_calls, 1);
  EXPECT_EQ(g_staged, (std::vector<Staged>{{L"\\\\.\\DISPLAY2", -1280, 0, DM_POSITION}}));
  EXPECT_EQ(g_applies, 1);
}

// ---- Known folders

HRESULT g_folder_answer = S_OK;
const wchar_t* g_folder_path = L"";
int g_freed = 0;

HRESULT WINAPI fakeKnownFolder(REFKNOWNFOLDERID, DWORD flags, HANDLE token, PWSTR* path) {
  if (flags != 0 || token != nullptr) return E_INVALIDARG;
  // Like the system, a copy is handed out even with a failure.
  const size_t n = std::wcslen(g_folder_path) + 1;
  *path = static_cast<PWSTR>(::CoTaskMemAlloc(n * sizeof(wchar_t)));
  std::memcpy(*path, g_folder_path, n * sizeof(wchar_t));
  return g_folder_answer;
}

void WINAPI fakeFree(LPVOID p) {
  if (p != nullptr) ++g_freed;
  ::CoTaskMemFree(p);
}

TEST(WinKnownFolders, TheSystemsFolderElseTheProfilesNeverARelativePath) {
  base::win::ScopedProcOverride<decltype(win::SHGetKnownFolderPath)> k{win::SHGetKnownFolderPath, &fakeKnownFolder};
  base::win::ScopedProcOverride<decltype(win::CoTaskMemFree)> f{win::CoTaskMemFree, &fakeFree};
  testing_env::ScopedEnv env;
  struct Case {
    std::string name;
    HRESULT answer;
    const wchar_t* path;
    const wchar_t* profile;  // null: unset
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the system's folder", S_OK, L"D:\\Users\\kim\\내려받기", L"C:\\Users\\kim", "D:\\Users\\kim\\내려받기"},
      {"no known folder: the profile's", E_FAIL, L"", L"C:\\Users\\kim", "C:\\Users\\kim\\Downloads"},
      {"a profile ending in a backslash", E_FAIL, L"", L"C:\\Users\\kim\\", "C:\\Users\\kim\\Downloads"},
      {"neither: no folder at all", E_FAIL, L"", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_folder_answer = c.answer;
    g_folder_path = c.path;
    g_freed = 0;
    if (c.profile != nullptr) {
      env.SetPath("USERPROFILE", c.profile);
    } else {
      env.Unset("USERPROFILE");
    }
    EXPECT_EQ(DownloadsDir(), c.want);
    EXPECT_EQ(g_freed, 1) << "the system's copy is freed on every answer";
  }
}

}  // namespace
}  // namespace platform::win
