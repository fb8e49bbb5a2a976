#include "platform/windows/monitors_windows.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

struct Found {
  std::vector<geom::Rect> rects;
  int primary = -1;
};

std::int32_t span(LONG lo, LONG hi) {
  const std::int64_t d = static_cast<std::int64_t>(hi) - lo;
  return d > 0 && d <= INT32_MAX ? static_cast<std::int32_t>(d) : 0;
}

geom::Rect rectOf(const RECT& r) { return {r.left, r.top, span(r.left, r.right), span(r.top, r.bottom)}; }

BOOL CALLBACK onMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  auto* found = reinterpret_cast<Found*>(context);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0 && found->primary < 0) {
    found->primary = static_cast<int>(found->rects.size());
  }
  found->rects.push_back(rectOf(info.rcMonitor));
  return TRUE;
}

// A monitor's handle and rectangle, for the physical-monitor walk.
struct Handle {
  HMONITOR monitor;
  RECT rect;
};

BOOL CALLBACK onHandle(HMONITOR monitor, HDC, LPRECT rect, LPARAM context) {
  RECT r{};
  if (rect != nullptr) {
    r = *rect;
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) r = info.rcMonitor;
  }
  reinterpret_cast<std::vector<Handle>*>(context)->push_back({monitor, r});
  return TRUE;
}

// A monitor of the settings road: its rectangle and its device name.
struct Device {
  geom::Rect rect;
  std::wstring name;
};

BOOL CALLBACK onDevice(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const std::size_t n = std::find(info.szDevice, info.szDevice + CCHDEVICENAME, L'\0') - info.szDevice;
  reinterpret_cast<std::vector<Device>*>(context)->push_back({rectOf(info.rcMonitor), std::wstring(info.szDevice, n)});
  return TRUE;
}

// The most physical monitors believed behind one system monitor; a larger
// answer is taken for a fault rather than allocated.
constexpr DWORD kMaxPhysical = 16;
// The longest capability string read (DDC/CI strings are a few hundred
// bytes).
constexpr DWORD kMaxCapabilities = 65536;
constexpr BYTE kVcpInputSource = 0x60;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The text of "model(...)", any letter case.
std::optional<std::string> modelOf(std::string_view caps) {
  const std::string lower = lowerAscii(caps);
  const std::size_t at = lower.find("model(");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + 6;
  const std::size_t end = caps.find(')', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(caps.substr(start, end - start));
}

// The list of control code 60: "60" after the start, white space or "(",
// then optional white space and "(", up to the next ")".
std::optional<std::string_view> inputListOf(std::string_view caps) {
  for (std::size_t at = caps.find("60"); at != std::string_view::npos; at = caps.find("60", at + 1)) {
    if (at > 0 && !isSpace(caps[at - 1]) && caps[at - 1] != '(') continue;
    std::size_t i = at + 2;
    while (i < caps.size() && isSpace(caps[i])) ++i;
    if (i >= caps.size() || caps[i] != '(') continue;
    const std::size_t end = caps.find(')', i + 1);
    if (end == std::string_view::npos) continue;
    return caps.substr(i + 1, end - i - 1);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> hexOf(std::string_view piece) {
  if (piece.empty() || piece.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : piece) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The known-folder ids, written here so that nothing is linked for them.
constexpr GUID kFolderDownloads = {0x374de290, 0x123f, 0x4565, {0x91, 0x64, 0x39, 0xc4, 0x92, 0x5e, 0x46, 0x7b}};
constexpr GUID kFolderDesktop = {0xb4bfcc3a, 0xdb2c, 0x424c, {0xb0, 0x29, 0x7f, 0xe9, 0x9a, 0x87, 0xc6, 0x41}};

bool samePlace(const geom::MonitorMove& m) { return m.x == m.from.x && m.y == m.from.y; }

}  // namespace

geom::Desktop ListMonitors() {
  Found found;
  EnumDisplayMonitors(nullptr, nullptr, onMonitor, reinterpret_cast<LPARAM>(&found));
  if (found.rects.empty()) {
    // Never an empty desktop: the node needs a screen to cross from.
    geom::Desktop out;
    out.Add({GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
             std::max(0, GetSystemMetrics(SM_CXVIRTUALSCREEN)), std::max(0, GetSystemMetrics(SM_CYVIRTUALSCREEN))});
    return out;
  }
  const int first = found.primary < 0 ? 0 : found.primary;
  // Windows puts the primary monitor's corner at the origin already; the
  // shift keeps that true should a system answer otherwise.
  const std::int64_t ox = found.rects[first].x, oy = found.rects[first].y;
  auto moved = [&](const geom::Rect& r) {
    return geom::Rect{static_cast<std::int32_t>(r.x - ox), static_cast<std::int32_t>(r.y - oy), r.w, r.h};
  };
  geom::Desktop out;
  out.Add(moved(found.rects[first]));
  for (int i = 0; i < static_cast<int>(found.rects.size()); ++i) {
    if (i != first) out.Add(moved(found.rects[i]));
  }
  return out;
}

std::string InputName(std::uint32_t value) {
  switch (value & 0xFFU) {
    case 0x01:
      return "VGA1";
    case 0x02:
      return "VGA2";
    case 0x03:
      return "DVI1";
    case 0x04:
      return "DVI2";
    case 0x0F:
      return "DisplayPort1";
    case 0x10:
      return "DisplayPort2";
    case 0x11:
      return "HDMI1";
    case 0x12:
      return "HDMI2";
    case 0x13:
      return "HDMI3";
    case 0x1B:
      return "USB-C";
    // The codes some LG monitors use.
    case 0x90:
      return "HDMI1(LG)";
    case 0x91:
      return "HDMI2(LG)";
    case 0xD0:
      return "DisplayPort(LG)";
    case 0xD1:
      return "USB-C(LG)";
    default:
      return i18n::Tf("알 수 없는 입력 %d", static_cast<int>(value & 0xFFU));
  }
}

void EachPhysicalMonitor(const std::function<void(const PhysicalMonitor&)>& visit) {
  std::vector<Handle> handles;
  EnumDisplayMonitors(nullptr, nullptr, onHandle, reinterpret_cast<LPARAM>(&handles));
  const bool dxva = GetPhysicalMonitorsFromHMONITOR.Exists();
  for (std::size_t i = 0; i < handles.size(); ++i) {
    PhysicalMonitor none;
    none.number = static_cast<int>(i);
    none.rect = handles[i].rect;
    DWORD count = 0;
    if (!dxva || !GetNumberOfPhysicalMonitorsFromHMONITOR(handles[i].monitor, &count) || count == 0 ||
        count > kMaxPhysical) {
      visit(none);
      continue;
    }
    std::vector<PHYSICAL_MONITOR> found(count);
    if (!GetPhysicalMonitorsFromHMONITOR(handles[i].monitor, count, found.data())) {
      visit(none);
      continue;
    }
    for (const PHYSICAL_MONITOR& p : found) {
      PhysicalMonitor m = none;
      const std::size_t n = std::find(p.szPhysicalMonitorDescription,
                                      p.szPhysicalMonitorDescription + PHYSICAL_MONITOR_DESCRIPTION_SIZE, L'\0') -
                            p.szPhysicalMonitorDescription;
      m.description = base::win::Narrow(std::wstring_view(p.szPhysicalMonitorDescription, n));
      m.handle = p.hPhysicalMonitor;
      m.valid = true;
      visit(m);
    }
    DestroyPhysicalMonitors(count, found.data());
  }
}

std::vector<std::string> DisplayReport() {
  std::vector<std::string> lines;
  EachPhysicalMonitor([&](const PhysicalMonitor& m) {
    const geom::Rect r = rectOf(m.rect);
    std::string head = i18n::Tf("모니터 %d  (%d,%d) %d×%d", m.number + 1, r.x, r.y, r.w, r.h);
    if (!m.description.empty()) head += "  " + m.description;
    if (!m.valid) {
      lines.push_back(i18n::Tf("%s  → DDC/CI 사용 불가(모니터 핸들 없음)", head));
      return;
    }
    VcpCodeType type{};
    DWORD current = 0, maximum = 0;
    if (GetVCPFeatureAndVCPFeatureReply(m.handle, kVcpInputSource, &type, &current, &maximum)) {
      lines.push_back(i18n::Tf("%s  → 지금 입력: %s (값 0x%02X, 최대 0x%02X)", head, InputName(current),
                               static_cast<unsigned>(current), static_cast<unsigned>(maximum)));
    } else {
      lines.push_back(i18n::Tf("%s  → 지금 입력: 응답 없음(DDC/CI 꺼짐 또는 다른 입력을 보여 주는 중)", head));
    }
  });
  return lines;
}

std::string DetailLine(int number, std::string_view capabilities, std::string_view description) {
  const std::string label = i18n::Tf("모니터 %d", number + 1);
  const std::string model = modelOf(capabilities).value_or(std::string(description));
  std::string inputs;
  if (const auto list = inputListOf(capabilities)) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
      std::size_t n = 0;
      while (n < rest.size() && !isSpace(rest[n])) ++n;
      if (n == 0) break;
      if (const auto v = hexOf(rest.substr(0, n))) {
        if (!inputs.empty()) inputs += ", ";
        inputs += i18n::Tf("%s(0x%02X)", InputName(*v), static_cast<unsigned>(*v));
      }
      rest.remove_prefix(n);
    }
  } else {
    inputs = std::string(i18n::T("알려 주지 않음"));
  }
  return i18n::Tf("%s: 모델 %s, 고를 수 있는 입력: %s", label, model, inputs);
}

std::vector<std::string> DisplayDetails() {
  std::vector<std::string> lines;
  EachPhysicalMonitor([&](const PhysicalMonitor& m) {
    const std::string label = i18n::Tf("모니터 %d", m.number + 1);
    if (!m.valid) {
      lines.push_back(i18n::Tf("%s: DDC/CI 사용 불가", label));
      return;
    }
    DWORD length = 0;
    if (!GetCapabilitiesStringLength(m.handle, &length) || length == 0 || length > kMaxCapabilities) {
      lines.push_back(i18n::Tf("%s: 모니터 기능 목록을 받지 못했습니다(DDC/CI가 꺼져 있을 수 있음)", label));
      return;
    }
    std::string caps(length, '\0');
    if (!CapabilitiesRequestAndCapabilitiesReply(m.handle, caps.data(), length)) {
      lines.push_back(i18n::Tf("%s: 모니터 기능 목록을 받지 못했습니다", label));
      return;
    }
    while (!caps.empty() && caps.back() == '\0') caps.pop_back();
    lines.push_back(DetailLine(m.number, caps, m.description));
  });
  return lines;
}

// ---- Arranging

base::Result<void> ArrangeCCD(const std::vector<geom::MonitorMove>& moves) {
  if (!SetDisplayConfig.Exists()) return base::Fail(base::Error("SetDisplayConfig missing"));
  UINT32 paths = 0, modes = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &paths, &modes) != ERROR_SUCCESS || paths == 0 || modes == 0) {
    return base::Fail(base::Error("GetDisplayConfigBufferSizes failed"));
  }
  std::vector<DISPLAYCONFIG_PATH_INFO> path_info(paths);
  std::vector<DISPLAYCONFIG_MODE_INFO> mode_info(modes);
  if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &paths, path_info.data(), &modes, mode_info.data(), nullptr) !=
          ERROR_SUCCESS ||
      paths > path_info.size() || modes > mode_info.size()) {
    return base::Fail(base::Error("QueryDisplayConfig failed"));
  }
  // Each move is matched against the places the monitors had before any
  // move, and a record moves once: when two monitors of one size swap
  // places, the second move must not find the first monitor at its new
  // place and move it back.
  std::vector<bool> moved(modes, false);
  bool changed = false;
  for (const geom::MonitorMove& m : moves) {
    if (samePlace(m)) continue;
    bool matched = false;
    for (UINT32 i = 0; i < modes; ++i) {
      DISPLAYCONFIG_MODE_INFO& mode = mode_info[i];
      if (moved[i] || mode.infoType != DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE) continue;
      auto& src = mode.sourceMode;
      if (src.position.x != m.from.x || src.position.y != m.from.y ||
          static_cast<std::int64_t>(src.width) != m.from.w || static_cast<std::int64_t>(src.height) != m.from.h) {
        continue;
      }
      // Every record at the place moves (a cloned display has several).
      src.position.x = m.x;
      src.position.y = m.y;
      moved[i] = true;
      matched = true;
      changed = true;
    }
    if (!matched) return base::Fail(base::Error("no display mode at the move's place"));
  }
  if (!changed) return {};
  constexpr UINT32 kApply = SDC_APPLY | SDC_USE_SUPPLIED_DISPLAY_CONFIG | SDC_SAVE_TO_DATABASE | SDC_ALLOW_CHANGES;
  if (SetDisplayConfig(paths, path_info.data(), modes, mode_info.data(), kApply) != ERROR_SUCCESS) {
    return base::Fail(base::Error("SetDisplayConfig failed"));
  }
  return {};
}

base::Result<void> ArrangeLegacy(const std::vector<geom::MonitorMove>& moves) {
  std::vector<Device> devices;
  EnumDisplayMonitors(nullptr, nullptr, onDevice, reinterpret_cast<LPARAM>(&devices));
  // Every move is found and read before anything is staged, and a refused
  // stage puts back what was staged before it: a failed arrangement leaves
  // no change waiting in the registry for the next one to apply.
  struct Staged {
    const Device* device;
    DEVMODEW before;
    DEVMODEW after;
  };
  std::vector<Staged> plan;
  std::vector<bool> used(devices.size(), false);
  for (const geom::MonitorMove& m : moves) {
    if (samePlace(m)) continue;
    std::size_t i = 0;
    while (i < devices.size() && (used[i] || !(devices[i].rect == m.from))) ++i;
    if (i == devices.size())
      return base::Fail(base::Error(std::string(i18n::T("모니터 구성이 바뀌었습니다. 다시 시도하세요"))));
    used[i] = true;
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(devices[i].name.c_str(), ENUM_CURRENT_SETTINGS, &mode)) {
      return base::Fail(base::Error(std::string(i18n::T("모니터 설정을 읽지 못했습니다"))));
    }
    DEVMODEW after = mode;
    after.dmFields = DM_POSITION;
    after.dmPosition.x = m.x;
    after.dmPosition.y = m.y;
    DEVMODEW before = mode;
    before.dmFields = DM_POSITION;
    plan.push_back({&devices[i], before, after});
  }
  if (plan.empty()) return {};
  constexpr DWORD kStage = CDS_UPDATEREGISTRY | CDS_NORESET;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    const LONG answer =
        ChangeDisplaySettingsExW(plan[k].device->name.c_str(), &plan[k].after, nullptr, kStage, nullptr);
    if (answer != DISP_CHANGE_SUCCESSFUL) {
      for (std::size_t u = 0; u < k; ++u) {
        ChangeDisplaySettingsExW(plan[u].device->name.c_str(), &plan[u].before, nullptr, kStage, nullptr);
      }
      return base::Fail(i18n::Errf("Windows가 모니터 위치를 받아들이지 않았습니다(%d)", static_cast<int>(answer)));
    }
  }
  const LONG applied = ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr);
  if (applied != DISP_CHANGE_SUCCESSFUL) {
    return base::Fail(i18n::Errf("모니터 위치를 적용하지 못했습니다(%d)", static_cast<int>(applied)));
  }
  return {};
}

base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) {
  // The first road's error says nothing the user could act on; the second
  // road's does.
  if (ArrangeCCD(moves)) return {};
  return ArrangeLegacy(moves);
}

// ---- Known folders

std::string KnownFolder(const GUID& id, std::string_view fallback) {
  PWSTR path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string out;
  if (SUCCEEDED(hr) && path != nullptr) out = base::win::Narrow(path);
  // The system's copy is freed on failure too: the call may fill it anyway.
  if (path != nullptr) CoTaskMemFree(path);
  if (!out.empty()) return out;
  wchar_t profile[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", profile, 32768);
  if (n == 0 || n >= 32768) return {};
  std::string home = base::win::Narrow(std::wstring_view(profile, n));
  if (home.back() != '\\') home += '\\';
  return home + std::string(fallback);
}

std::string DownloadsDir() { return KnownFolder(kFolderDownloads, "Downloads"); }

std::string DesktopDir() { return KnownFolder(kFolderDesktop, "Desktop"); }

}  // namespace platform::win
