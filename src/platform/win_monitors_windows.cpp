#include "platform/win_monitors_windows.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "platform/procs_windows.h"

namespace platform::win {
namespace {

struct Found {
  std::vector<geom::Rect> rects;
  int primary = -1;
};

std::int32_t span(LONG lo, LONG hi) { return hi > lo ? static_cast<std::int32_t>(hi - lo) : 0; }

BOOL CALLBACK onMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
  auto* found = reinterpret_cast<Found*>(context);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;
  const RECT& r = info.rcMonitor;
  if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0 && found->primary < 0) {
    found->primary = static_cast<int>(found->rects.size());
  }
  found->rects.push_back({r.left, r.top, span(r.left, r.right), span(r.top, r.bottom)});
  return TRUE;
}

}  // namespace

geom::Desktop ListMonitors() {
  Found found;
  EnumDisplayMonitors(nullptr, nullptr, onMonitor, reinterpret_cast<LPARAM>(&found));
  if (found.rects.empty()) return {};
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

}  // namespace platform::win
