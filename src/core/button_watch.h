// The stuck-button watch: a left button that stays down at the system while
// nothing on this computer has a reason to hold it (the user's press counted
// by the Controller, a drag brought home, a peer's press played here, a busy
// drag engine) is released after two looks in a row, a second apart. Such a
// button is left behind when a release never arrives: a link that ended
// between a peer's press and its release, or a system that lost the
// release of an injected press.
//
// Only a platform that can tell whether the left button is down and release
// it supplies the watch (desktop::Desktop::CanReleaseButton). Neither the
// Windows nor the Linux desktops do, and the node runs without the watch
// there.
//
// Threads: Run owns the watch on its task; Tick is for that task (and for
// tests), never for two threads at once. The probes are called on that task
// without any lock of the watch held, so they may take the Controller and
// link locks.
#pragma once

#include <functional>
#include <stop_token>

#include "base/clock.h"

namespace core {

class ButtonWatch {
 public:
  // What the watch looks at and what it does.
  struct Probes {
    // The left button is down at the system.
    std::function<bool()> left_down;
    // Something on this computer holds the left button on purpose.
    std::function<bool()> held_on_purpose;
    // Releases the left button at the system (and says so).
    std::function<void()> release;
  };

  // The time between two looks.
  static constexpr base::Duration kEvery = std::chrono::seconds(1);
  // Looks in a row that find the button down without a reason before it is
  // released.
  static constexpr int kLooks = 2;

  // Every probe must be set. `clock` must outlive the watch.
  ButtonWatch(Probes probes, base::Clock& clock) : probes_(std::move(probes)), clock_(clock) {}

  // One look: answers true when it released the button.
  bool Tick();
  // Looks every kEvery until `stop` fires (also when it fired before).
  void Run(std::stop_token stop);

 private:
  const Probes probes_;
  base::Clock& clock_;
  int unexplained_ = 0;  // Looks in a row that found the button down for no reason.
};

}  // namespace core
