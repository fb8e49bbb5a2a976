#include "platform/dry/capture.h"

#include <condition_variable>
#include <mutex>

namespace platform {

base::Result<void> DryCapture::Run(input::Handler&, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
  return {};
}

}  // namespace platform
