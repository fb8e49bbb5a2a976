// A made-up monitor list for dry runs, read from KESTRELPASS_DRY_MONITORS,
// that monitor arrangement requests can change.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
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

}  // namespace platform
