// A capture for tests of the node: runs a given body (or ends at once, as if
// the node had no capture loop), notes whether the input is grabbed, and
// hands the hotkey to a hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>
#include <vector>

#include "base/error.h"
#include "input/capture.h"

namespace fakes {

class FakeCapture : public input::Capture {
 public:
  using RunBody = std::function<base::Result<void>(input::Handler&, std::stop_token)>;

  // Without a body, Run returns no error at once: the node's hook runner
  // then waits for a restart request, as a node without a capture loop does
  // nothing at all.
  explicit FakeCapture(RunBody run = {}) : run_(std::move(run)) {}

  // input::Capture
  base::Result<void> Run(input::Handler& handler, std::stop_token stop) override {
    if (run_) return run_(handler, stop);
    return {};
  }
  void Grab(std::int32_t, std::int32_t) override { captured.store(true); }
  void Release() override { captured.store(false); }
  void Warp(std::int32_t, std::int32_t) override {}
  void SetHotkey(std::uint32_t mods, std::uint32_t usage) override {
    if (on_hotkey) on_hotkey(mods, usage);
  }
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}

  std::atomic<bool> captured{false};
  // Set before the capture is handed to a node; called on the node's threads.
  std::function<void(std::uint32_t mods, std::uint32_t usage)> on_hotkey;

 private:
  RunBody run_;
};

}  // namespace fakes
