// How a console control event ends the run.
//
// Ctrl+C and Ctrl+Break only cancel the run: the program goes on to its
// normal end on its own thread. Closing the console window, logging off
// and shutting down are different: the system ends the process as soon as
// the handler returns, and by force a few seconds later if it has not (5 s
// for a closed console). So the handler itself runs the run's once-only
// shutdown sequence, or waits while another thread runs it, and returns only
// when the farewell to the peers, the log and the one-time work folder have
// been dealt with. The sequence's own limit on the farewell (3 s) keeps that
// inside the time the system allows.
//
// Threads: Handle is called on the thread the system starts for the event;
// Arm on the run's thread.
#pragma once

#include <memory>
#include <mutex>
#include <stop_token>

#include "entry/shutdown.h"

namespace entry {

enum class ConsoleEvent {
  kInterrupt,  // Ctrl+C, Ctrl+Break
  kClose,      // the console window closed, logoff, shutdown
};

class ConsoleEnding {
 public:
  // From now on the events end this run.
  void Arm(std::stop_source run, std::shared_ptr<ShutdownSequence> shutdown);

  // The answer to the system: true when the event was handled here; false
  // before Arm, so that the system's default (ending the process at once)
  // applies to a start that has nothing to say goodbye to yet. A close
  // returns only once the shutdown sequence has run.
  bool Handle(ConsoleEvent event);

 private:
  std::mutex mu_;                               // a leaf
  bool armed_ = false;                          // Guarded by mu_.
  std::stop_source run_;                        // Guarded by mu_.
  std::shared_ptr<ShutdownSequence> shutdown_;  // Guarded by mu_.
};

}  // namespace entry
