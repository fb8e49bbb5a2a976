#include "platform/capture_wayland_linux.h"

#include <utility>

#include "platform/edge_source.h"
#include "platform/wayland_linux.h"

namespace platform {
namespace {

class PortalCapture final : public input::Capture {
 public:
  // input::Capture
  base::Result<void> Run(input::Handler& handler, std::stop_token stop) override {
    return WaylandRun(handler, edges_, stop);
  }
  void Grab(std::int32_t x, std::int32_t y) override { WaylandCapture(true, x, y); }
  void Release() override { WaylandCapture(false, 0, 0); }
  void Warp(std::int32_t x, std::int32_t y) override { WaylandWarp(x, y); }
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()> source) override { edges_.Set(std::move(source)); }

 private:
  EdgeSource edges_;
};

}  // namespace

std::shared_ptr<input::Capture> NewWaylandCapture() { return std::make_shared<PortalCapture>(); }

}  // namespace platform
