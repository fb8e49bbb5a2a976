#include "app/batches/gate.h"

#include "ui/ui.h"

namespace app {

bool SpawnTask(base::TaskGroup& tasks, std::string name, std::function<void(std::stop_token)> fn) {
  auto started = tasks.Go(name, std::move(fn));
  if (!started) ui::Debugf("task %s: %v", name, started.error());
  return started.has_value();
}

}  // namespace app
