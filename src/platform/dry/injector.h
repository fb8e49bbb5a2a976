// The injector of a dry run: a peer's input is printed, never injected.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "input/injector.h"

namespace platform {

// Prints every call as a "[모의] ..." console line (translated, stamped and
// logged through term::Printf). Pointer moves are thinned to one line per
// 200 ms; buttons, wheel turns and keys are always printed.
//
// Threads: any; the lock guards only the move throttle.
class DryInjector final : public input::Injector {
 public:
  // Moves are timed on `clock`, which must outlive the injector.
  explicit DryInjector(base::Clock& clock = base::RealClock()) : clock_(clock) {}

  // input::Injector
  void MoveTo(std::int32_t x, std::int32_t y) override;
  void Button(input::Button button, bool down) override;
  void Wheel(std::int32_t dx, std::int32_t dy) override;
  void Key(const input::Key& key, bool down) override;

 private:
  base::Clock& clock_;
  std::mutex mu_;
  std::optional<base::TimePoint> last_move_;  // Guarded by mu_. Last printed move.
};

}  // namespace platform
