// The screen and input capture of a dry run: nothing of the desktop is
// touched.
#pragma once

#include <cstdint>
#include <stop_token>

#include "base/error.h"
#include "core/local_screen.h"
#include "input/handler.h"

namespace app {

// A LocalScreen that neither captures nor warps.
class NoScreen final : public core::LocalScreen {
 public:
  // core::LocalScreen
  void Capture(bool, std::int32_t, std::int32_t) override {}
  void WarpCursor(std::int32_t, std::int32_t) override {}
};

// An input capture that delivers no events: blocks until `stop` fires, then
// returns no error. Never touches `handler`.
base::Result<void> NoHooks(input::Handler& handler, std::stop_token stop);

}  // namespace app
