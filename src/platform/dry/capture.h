// The capture of a dry run: nothing of the desktop is touched.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "input/capture.h"

namespace platform {

// Delivers no events: Run blocks until `stop` fires, then returns no error,
// and never touches the handler. Grabs, releases, warps, hotkeys and edge
// sources are taken and forgotten.
//
// Threads: any; it keeps no state.
class DryCapture final : public input::Capture {
 public:
  // input::Capture
  [[nodiscard]] base::Result<void> Run(input::Handler& handler, std::stop_token stop) override;
  void Grab(std::int32_t, std::int32_t) override {}
  void Release() override {}
  void Warp(std::int32_t, std::int32_t) override {}
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}
};

}  // namespace platform
