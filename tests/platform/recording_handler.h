// An input::Handler that records every call as a line, for the capture tests.
// Calls arrive on the capture thread; tests wait for lines on their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "input/handler.h"

namespace testing_x11 {

class RecordingHandler : public input::Handler {
 public:
  bool OnMouseMove(std::int32_t x, std::int32_t y) override {
    Add("move " + std::to_string(x) + "," + std::to_string(y));
    return false;
  }
  bool OnMouseButton(input::Button b, bool down) override {
    Add("button " + std::to_string(static_cast<int>(b)) + (down ? " down" : " up"));
    return false;
  }
  bool OnWheel(std::int32_t dx, std::int32_t dy) override {
    Add("wheel " + std::to_string(dx) + "," + std::to_string(dy));
    return false;
  }
  bool OnKey(const input::Key& key, bool down) override {
    char buf[48];
    std::snprintf(buf, sizeof buf, "key 0x%06x%s%s", static_cast<unsigned>(key.usage), down ? " down" : " up",
                  key.win_vk || key.win_scan ? " +win" : "");
    Add(buf);
    return false;
  }
  void ReturnHome() override { Add("return-home"); }

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }
  // Waits until some line equals `line`.
  bool WaitLine(const std::string& line, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }
  // Waits until the last line starts with `prefix`; answers that line.
  std::string WaitLast(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mu_);
    std::string found;
    cv_.wait_for(lock, limit, [&] {
      if (!lines_.empty() && lines_.back().starts_with(prefix)) found = lines_.back();
      return !found.empty();
    });
    return found;
  }
  // Lines other than moves.
  std::vector<std::string> NonMoves() {
    std::vector<std::string> out;
    for (auto& l : Lines()) {
      if (!l.starts_with("move ")) out.push_back(l);
    }
    return out;
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace testing_x11
