#include "entry/console_ending.h"

#include <utility>

namespace entry {

void ConsoleEnding::Arm(std::stop_source run, std::shared_ptr<ShutdownSequence> shutdown) {
  std::lock_guard lock(mu_);
  armed_ = true;
  run_ = std::move(run);
  shutdown_ = std::move(shutdown);
}

bool ConsoleEnding::Handle(ConsoleEvent event) {
  std::stop_source run;
  std::shared_ptr<ShutdownSequence> shutdown;
  {
    std::lock_guard lock(mu_);
    if (!armed_) return false;
    run = run_;
    shutdown = shutdown_;
  }
  run.request_stop();
  // The sequence is run without the lock: it takes seconds, and a second
  // event meanwhile must reach it and wait for the same end.
  if (event == ConsoleEvent::kClose && shutdown) shutdown->Run();
  return true;
}

}  // namespace entry
