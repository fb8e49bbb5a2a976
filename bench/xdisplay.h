// The harness's own hold on X displays: a private Xvfb, an XTest driver, a
// pointer poller and a counter of raw button and key events. Linked straight
// against libX11, libXtst and libXi (the benchmark is not the program).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fakes/xvfb_linux.h"
#include "procstat.h"

typedef struct _XDisplay Display;

namespace bench {

// Xvfb on a free display number of its own choosing, started by the tests'
// launcher (fakes/xvfb_linux.h) and stopped by the destructor.
class Xvfb {
 public:
  static std::unique_ptr<Xvfb> Start(const std::string& screen = "1920x1080x24");
  const std::string& Name() const { return server_->Name(); }
  pid_t Pid() const { return server_->Pid(); }

 private:
  explicit Xvfb(std::unique_ptr<fakes::XvfbServer> s) : server_(std::move(s)) {}
  std::unique_ptr<fakes::XvfbServer> server_;
};

// One X connection, owned by one thread.
class XConn {
 public:
  static std::unique_ptr<XConn> Open(const std::string& name);
  ~XConn();
  Display* Dpy() const { return dpy_; }

  // XTest, flushed at once.
  void MoveBy(int dx, int dy);
  void MoveTo(int x, int y);
  void Button(unsigned button, bool down);
  void Key(unsigned keycode, bool down);
  // The root pointer position (one round trip).
  bool Pointer(int* x, int* y);

 private:
  explicit XConn(Display* d) : dpy_(d) {}
  Display* dpy_;
};

// Watches the pointer of a display on a thread of its own and keeps every
// change with the time it was seen: from the core motion events of the root
// window (one event per move, so the server is loaded no more than by any
// client that follows the pointer), or by polling XQueryPointer as fast as the
// server answers (which loads the server with tens of thousands of round
// trips a second). Events need a display whose pointer nobody grabs.
class PointerPoller {
 public:
  struct Seen {
    std::int64_t t;
    std::int32_t x, y;
  };
  enum class Mode { kEvents, kPoll };
  static std::unique_ptr<PointerPoller> Start(const std::string& display, Mode mode);
  ~PointerPoller();
  // The changes seen so far (a copy), and the latest position.
  size_t Count() const { return n_.load(std::memory_order_acquire); }
  const Seen& At(size_t i) const { return seen_[i]; }
  Seen Last() const;
  // Round trips made, or motion events received.
  std::uint64_t Polls() const { return polls_.load(); }

 private:
  PointerPoller() = default;
  void Run(std::stop_token st);
  void RunEvents(std::stop_token st);
  void Note(std::int64_t t, int x, int y);
  Mode mode_ = Mode::kEvents;
  std::unique_ptr<XConn> conn_;
  std::vector<Seen> seen_;
  std::atomic<size_t> n_{0};
  std::atomic<std::uint64_t> polls_{0};
  std::jthread thread_;
};

// Counts raw button 1 and key events of one keycode on a display, from every
// device (XInput 2 raw events on the root window), on a thread of its own.
class RawCounter {
 public:
  static std::unique_ptr<RawCounter> Start(const std::string& display, unsigned keycode);
  ~RawCounter();
  std::uint64_t Buttons() const { return buttons_.load(); }
  std::uint64_t Keys() const { return keys_.load(); }

 private:
  RawCounter() = default;
  void Run(std::stop_token st);
  std::unique_ptr<XConn> conn_;
  unsigned keycode_ = 0;
  int xi_op_ = 0;
  std::atomic<std::uint64_t> buttons_{0};
  std::atomic<std::uint64_t> keys_{0};
  std::jthread thread_;
};

}  // namespace bench
