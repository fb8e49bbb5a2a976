// An X11 capture's loop on a thread of its own, stopped and joined at the
// end.
#pragma once

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/error.h"
#include "input/handler.h"
#include "platform/x11/capture_linux.h"
#include "xvfb.h"

namespace testing_x11 {

class CaptureRun {
 public:
  // `capture` must outlive the run.
  CaptureRun(input::Handler& h, platform::X11Capture& capture) : capture_(capture) {
    thread_ = std::jthread([this, &h](std::stop_token stop) {
      auto r = capture_.Run(h, stop);
      std::lock_guard lock(mu_);
      result_ = r ? std::string() : r.error().Text();
    });
  }
  ~CaptureRun() { Stop(); }
  // Waits until the loop takes requests.
  bool Started() {
    return WaitFor([&] { return capture_.Do(platform::X11Request::kHotkey) || Ended(); }) && !Ended();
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
  platform::X11Capture& capture_;
  std::mutex mu_;
  std::optional<std::string> result_;  // Guarded by mu_.
  std::jthread thread_;
};

}  // namespace testing_x11
