// A dry-run capture that plays local input from a text file, so that a dry
// run (which touches nothing of the desktop) can still send input to its
// peers: the file named by KESTRELPASS_DRY_INPUT. Tests append lines to the
// file while the node runs; each line is one event, read as it arrives:
//
//   move X Y           the pointer is at (X, Y) of this computer's desktop
//   by DX DY           the pointer moves by (DX, DY)
//   button B down|up   B is left, right, middle, x1 or x2
//   wheel DX DY        wheel motion in 120ths of a notch
//   key USAGE down|up  the key of HID usage USAGE (decimal or 0x hex; a
//                      bare usage id below 0x10000 is on the keyboard page)
//
// While the node holds the input (Grab), motion is reported as the park
// point plus the motion since the previous line, as a real capture does.
// Lines that do not parse, and empty lines, are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/capture.h"

namespace platform {

// Threads: Run on one thread; the other methods from any thread. The lock
// guards the grab state only and is a leaf.
class ScriptCapture final : public input::Capture {
 public:
  explicit ScriptCapture(std::filesystem::path script) : script_(std::move(script)) {}

  // input::Capture
  [[nodiscard]] base::Result<void> Run(input::Handler& handler, std::stop_token stop) override;
  void Grab(std::int32_t x, std::int32_t y) override;
  void Release() override;
  void Warp(std::int32_t x, std::int32_t y) override;
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}

  // Plays one line of the script to `handler`; false when it does not parse.
  bool Play(std::string_view line, input::Handler& handler);

 private:
  std::filesystem::path script_;
  std::mutex mu_;
  std::int32_t x_ = 0;                  // Guarded by mu_. Where the pointer is.
  std::int32_t y_ = 0;                  // Guarded by mu_.
  std::optional<std::int32_t> park_x_;  // Guarded by mu_. Set while grabbed.
  std::int32_t park_y_ = 0;             // Guarded by mu_.
};

}  // namespace platform
