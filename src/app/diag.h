// The two support commands that run instead of a node: "diag" shows what
// the program sees of this computer and every input event the capture
// delivers; "monitortest" records what the platform reports about the
// monitors once a second and saves the record as a text file.
//
// Both run on the caller's thread (the entry's) and print through ui, so the
// diagnostics also land in the log file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "geom/desktop.h"
#include "input/capture.h"
#include "input/handler.h"

namespace app {

struct DiagOptions {
  std::string Version;
  std::string OS = "linux";    // system word shown in the heading
  std::string Arch = "amd64";  // processor word shown in the heading
  std::function<geom::Desktop()> Monitors;
  std::shared_ptr<input::Capture> Capture;
  int Seconds = 20;
};

// Prints the monitors and addresses, then every input event for the given
// seconds. An error of the capture that ends before the time is up is
// returned as it is (also a capture that ended without one).
[[nodiscard]] base::Result<void> RunDiag(const DiagOptions& o);

// The Handler of the diagnostics: prints each event and swallows none.
// Called on the platform's capture thread.
class DiagHandler final : public input::Handler {
 public:
  explicit DiagHandler(geom::Desktop monitors, base::Clock& clock = base::RealClock())
      : monitors_(std::move(monitors)), clock_(clock) {}

  // input::Handler
  bool OnMouseMove(std::int32_t x, std::int32_t y) override;
  bool OnMouseButton(input::Button button, bool down) override;
  bool OnWheel(std::int32_t dx, std::int32_t dy) override;
  bool OnKey(const input::Key& key, bool down) override;

 private:
  const geom::Desktop monitors_;
  base::Clock& clock_;
  std::mutex mu_;           // a leaf
  base::TimePoint last_{};  // Guarded by mu_. The last printed move.
  bool printed_ = false;    // Guarded by mu_.
};

// The edge note of a pointer line: empty, or "  ← 가장자리:" and the names of
// the touched sides in the order left, right, top, bottom.
std::string EdgeNote(const geom::Desktop& monitors, std::int32_t x, std::int32_t y);

struct MonitorTestOptions {
  std::string Version;
  std::string PCName;
  std::string OS;
  int Seconds = 60;  // 5 to 600
  // How many monitors this computer shows, for the steps the user is asked
  // to take; 0 when unknown.
  int MonitorCount = 0;
  std::function<std::vector<std::string>()> Report;
  std::function<std::vector<std::string>()> Details;  // may be empty
  std::string OutDir;
  // Tests drive the ticks; null is the real clock.
  base::Clock* Clock = nullptr;
  // The user's home folder, where the file goes when OutDir is no folder;
  // empty: the HOME (USERPROFILE on Windows) environment variable.
  std::string Home;
};

// Runs the monitor test; answers the saved file's path, or the write error.
[[nodiscard]] base::Result<std::string> RunMonitorTest(const MonitorTestOptions& o);

// The name with every run of characters that may not stand in a file name
// replaced by one "_", "_" trimmed from both ends; "PC" when nothing is left.
std::string SafeFileName(std::string_view name);

}  // namespace app
