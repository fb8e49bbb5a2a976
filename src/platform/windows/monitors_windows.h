// The monitors of a Windows desktop: their list as the node needs it to
// cross edges, the monitor inputs read over DDC/CI, moving monitors, and the
// user's known folders. Windows only.
//
// Threads: any thread. Each call enumerates afresh into lists of its own,
// so calls never share state; the DDC/CI and arrangement calls block for the
// system (a monitor may take a second to answer).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "geom/desktop.h"
#include "geom/monitor_move.h"

namespace platform::win {

// The monitors in desktop coordinates (the primary monitor's top-left
// corner is the origin), the primary one first and the others in the
// system's order. When the system lists none, the virtual screen alone.
geom::Desktop ListMonitors();

// The name of a monitor input from the value of control code 0x60; only
// the low 8 bits count.
std::string InputName(std::uint32_t value);

// One physical monitor behind a system monitor, as eachPhysicalMonitor
// visits it. `handle` is only usable during the visit.
struct PhysicalMonitor {
  int number = 0;  // the system monitor's number, from 0
  RECT rect{};
  std::string description;
  HANDLE handle = nullptr;
  bool valid = false;
};
// Visits every physical monitor in order; a system monitor without one
// (dxva2 missing, none reported, the query failed) is visited once with
// valid false.
void EachPhysicalMonitor(const std::function<void(const PhysicalMonitor&)>& visit);

// One line per physical monitor: its place and its current input.
std::vector<std::string> DisplayReport();
// One line per physical monitor: its model and the inputs it can select.
std::vector<std::string> DisplayDetails();
// The detail line of one monitor from its capability string (the model and
// the control-code 60 list); `description` stands in for a missing model.
std::string DetailLine(int number, std::string_view capabilities, std::string_view description);

// Moves monitors given in desktop coordinates: the display configuration
// first, the older display settings when that fails. Moves that keep their
// place are skipped.
[[nodiscard]] base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves);
// The two roads on their own, for the tests.
[[nodiscard]] base::Result<void> ArrangeCCD(const std::vector<geom::MonitorMove>& moves);
[[nodiscard]] base::Result<void> ArrangeLegacy(const std::vector<geom::MonitorMove>& moves);

// A known folder of the user (SHGetKnownFolderPath); when the system has
// none, the profile folder joined with `fallback`; empty when there is no
// profile folder either (never a relative path).
std::string KnownFolder(const GUID& id, std::string_view fallback);
// The user's Downloads folder.
std::string DownloadsDir();
// The user's Desktop folder.
std::string DesktopDir();

}  // namespace platform::win
