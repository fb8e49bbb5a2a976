// A capture loop (the X11 loop itself, or the platform's hook runner) on a
// thread of its own, stopped and joined at the end.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.h"
#include "input/handler.h"
#include "platform/x11_capture_linux.h"
#include "xvfb.h"

namespace testing_x11 {

class CaptureRun {
 public:
  using Loop = std::function<base::Result<void>(input::Handler&, std::stop_token)>;

  CaptureRun(input::Handler& h, Loop loop) {
    thread_ = std::jthread([this, &h, loop = std::move(loop)](std::stop_token stop) {
      auto r = loop(h, stop);
      std::lock_guard lock(mu_);
      result_ = r ? std::string() : r.error().Text();
    });
  }
  ~CaptureRun() { Stop(); }
  // Waits until the loop takes requests.
  bool Started() {
    return WaitFor([&] { return platform::X11Do(platform::X11Request::kHotkey) || Ended(); }) && !Ended();
  }
  bool Ended() {
    std::lock_guard lock(mu_);
    return result_.has_value();
  }
  // Stops the loop and returns its error text ("" when it ended cleanly).
  std::string Stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
    std::lock_guard lock(mu_);
    return result_.value_or("not ended");
  }

 private:
  std::mutex mu_;
  std::optional<std::string> result_;  // Guarded by mu_.
  std::jthread thread_;
};

}  // namespace testing_x11
