// Recording fakes for the Controller's platform edges: the local screen, a
// peer's sink and the drag engine. Thread-safe, for the stress tests too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/drag_probe.h"
#include "core/local_screen.h"
#include "core/sink.h"
#include "proto/msg.h"

namespace coretest {

// Records calls as lines and lets a test wait for a line made on another
// thread.
class Recorder {
 public:
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines recorded since the previous Take, which empties the record.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  void Clear() { Take(); }
  // Waits until some line equals `line`; false after the time-out.
  bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }

 protected:
  void Record(std::string line) {
    {
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;  // Guarded by mu_.
};

inline std::string Fmt(const char* f, long a, long b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// "capture on 960,540", "capture off", "warp 1917,540".
class FakeScreen : public core::LocalScreen, public Recorder {
 public:
  // core::LocalScreen
  void Capture(bool on, std::int32_t x, std::int32_t y) override {
    Record(on ? Fmt("capture on %ld,%ld", x, y) : "capture off");
  }
  void WarpCursor(std::int32_t x, std::int32_t y) override { Record(Fmt("warp %ld,%ld", x, y)); }
};

// One line per message: "enter 1,540", "leave", "move 101,540",
// "button 1 down", "wheel 0,120", "key 0x070004 down", "drag".
inline std::string MsgLine(const proto::Msg& m) {
  char buf[96];
  switch (m.type) {
    case proto::TEnter:
      return Fmt("enter %ld,%ld", m.x, m.y);
    case proto::TLeave:
      return "leave";
    case proto::TMove:
      return Fmt("move %ld,%ld", m.x, m.y);
    case proto::TButton:
      std::snprintf(buf, sizeof buf, "button %u %s", static_cast<unsigned>(m.button), m.down ? "down" : "up");
      return buf;
    case proto::TWheel:
      return Fmt("wheel %ld,%ld", m.x, m.y);
    case proto::TKey:
      if (m.key.win_vk != 0 || m.key.win_scan != 0) {
        std::snprintf(buf, sizeof buf, "key 0x%06x/0x%02x/0x%04x %s", static_cast<unsigned>(m.key.usage),
                      static_cast<unsigned>(m.key.win_vk), static_cast<unsigned>(m.key.win_scan),
                      m.down ? "down" : "up");
      } else {
        std::snprintf(buf, sizeof buf, "key 0x%06x %s", static_cast<unsigned>(m.key.usage), m.down ? "down" : "up");
      }
      return buf;
    case proto::TDrag:
      return "drag";
    default:
      std::snprintf(buf, sizeof buf, "type %u", static_cast<unsigned>(m.type));
      return buf;
  }
}

// A peer's link: records what was queued; can be switched to refuse
// everything (full queue or closed link), or from the n-th message on.
class RecordingSink : public core::Sink, public Recorder {
 public:
  // core::Sink
  bool Send(const proto::Msg& msg) override {
    {
      std::lock_guard lock(mu_);
      ++sends_;
      if (fail_ || (fail_from_ > 0 && sends_ >= fail_from_)) return false;
    }
    Record(MsgLine(msg));
    return true;
  }
  void SetFail(bool fail) {
    std::lock_guard lock(mu_);
    fail_ = fail;
  }
  // Refuses the n-th Send from now on (1: the next one) and every later one.
  void FailFrom(int n) {
    std::lock_guard lock(mu_);
    fail_from_ = sends_ + n;
  }

 private:
  std::mutex mu_;
  bool fail_ = false;  // Guarded by mu_.
  int sends_ = 0;      // Guarded by mu_.
  int fail_from_ = 0;  // Guarded by mu_.
};

// "files", "handoff", "press", "stop", "watch 0,500".
class FakeDragProbe : public core::DragProbe, public Recorder {
 public:
  std::vector<std::string> Files() override {
    std::lock_guard lock(mu_);
    return files_;
  }
  void Handoff() override { Record("handoff"); }
  void Press() override { Record("press"); }
  void Stop() override { Record("stop"); }
  void Watch(std::int32_t x, std::int32_t y) override { Record(Fmt("watch %ld,%ld", x, y)); }

  void SetFiles(std::vector<std::string> files) {
    std::lock_guard lock(mu_);
    files_ = std::move(files);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> files_;  // Guarded by mu_.
};

}  // namespace coretest
