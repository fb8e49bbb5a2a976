#include "app/dry_screen.h"

#include <condition_variable>
#include <mutex>

namespace app {

base::Result<void> NoHooks(input::Handler&, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
  return {};
}

}  // namespace app
