#include "app/batches/gate.h"

#include "term/term.h"

namespace app::batches {

bool SpawnTask(base::TaskGroup& tasks, std::string name, std::function<void(std::stop_token)> fn) {
  auto started = tasks.Go(name, std::move(fn));
  if (!started) term::Debugf("task %s: %v", name, started.error());
  return started.has_value();
}

}  // namespace app::batches
