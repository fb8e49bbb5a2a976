// The desktop of a dry run (-dry), on every system: nothing of the real
// desktop is changed. It reads the system through the desktop it is given
// (front application, free space, downloads folder, URL opener, console
// title) and shows monitors that are made up (KESTRELPASS_DRY_MONITORS;
// arrangement requests then change them) or read from the real desktop,
// never moved. Everything else is not available.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/desktop.h"
#include "geom/desktop.h"
#include "geom/monitor_move.h"

namespace platform {

// Threads: any. The monitor poller reads it while arrangement requests from
// the page or a peer change it; each call takes the lock once.
class DryDesk {
 public:
  explicit DryDesk(geom::Desktop desk) : desk_(std::move(desk)) {}
  DryDesk(const DryDesk&) = delete;
  DryDesk& operator=(const DryDesk&) = delete;

  // A copy of the list, so callers never see it change under them.
  geom::Desktop Get() const;
  // Applies the moves with Desktop::Rearrange. On success the result
  // replaces the list; on an error the list stays and the error is returned.
  [[nodiscard]] base::Result<void> Arrange(const std::vector<geom::MonitorMove>& moves);

 private:
  mutable std::mutex mu_;
  geom::Desktop desk_;  // Guarded by mu_.
};

// Reads "x,y,w,h;x,y,w,h;...": each piece is four decimal integers separated
// by commas (white space before a number allowed, text after the fourth
// ignored, negative values allowed). Pieces that do not read, or whose width
// or height is not above 0, are skipped without notice. When nothing is
// kept, one monitor at 0,0 of 1920 by 1080.
std::shared_ptr<DryDesk> ParseMonitors(std::string_view text);

// The rects of ParseMonitors, for callers that need no DryDesk.
std::vector<geom::Rect> parseMonitorRects(std::string_view text);

struct DryDesktopParts {
  // The system's desktop: only its system operations are asked (FrontApp,
  // DiskFree, DownloadsDir, OpenURL, CanSetTitle and SetTitle). Never null.
  std::shared_ptr<desktop::Desktop> system;
  // Made-up monitors as ParseMonitors reads them; empty: none.
  std::string monitors;
  // Without made-up monitors: reads the real desktop's monitors (read only;
  // an empty answer means none). Empty function: no real desktop.
  std::function<geom::Desktop()> real_monitors;
};

// The dry run's desktop. Its monitors: the made-up ones when `monitors` is
// not empty (the only case in which ArrangeMonitors works), else those of
// real_monitors, else one monitor of 1920 by 1080.
std::shared_ptr<desktop::Desktop> NewDryDesktop(DryDesktopParts parts);

}  // namespace platform
