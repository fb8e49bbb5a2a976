// The stuck-button watch of this computer (core/button_watch.h): the left
// button is held on purpose while the Controller counts the user's press,
// while a drag that came home keeps it, and while a peer's press is played
// here; left down otherwise, it is released.
//
// Threads: Run on a task of its own, started only when the desktop can
// release the left button. No lock of its own: the watch takes the
// Controller's lock, then the link table's lock and a Receiver's lock one
// after the other, never nested (see docs/locks.md).
#pragma once

#include <stop_token>

#include "app/link/link_table.h"
#include "core/controller.h"
#include "desktop/operations.h"

namespace app::health {

class StuckButton {
 public:
  // Every reference outlives the watch.
  StuckButton(desktop::LeftButton& button, core::Controller& ctrl, link::LinkTable& links)
      : button_(button), ctrl_(ctrl), links_(links) {}

  // Watches until `stop` fires.
  void Run(std::stop_token stop);
  // Whether something on this computer holds the left button on purpose.
  bool HeldOnPurpose();

 private:
  desktop::LeftButton& button_;
  core::Controller& ctrl_;
  link::LinkTable& links_;
};

}  // namespace app::health
