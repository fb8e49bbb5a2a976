// Keeping the local input capture alive: the hook runner restarts the
// capture on request, the watchdog asks for a restart when the pointer moves
// while the capture sees nothing.
//
// Both are loops that run on a task of their own and end on their stop
// token. The watchdog's decisions live in HookWatchdog, which keeps no clock
// of its own: each tick is handed the time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "input/handler.h"

namespace app::health {

// The decisions of the hook watchdog, one tick at a time. Not thread-safe:
// one watchdog task owns it.
class HookWatchdog {
 public:
  // What a tick saw. Times are Unix nanoseconds; 0 means never.
  struct Tick {
    int64_t now = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool pos_ok = false;
    bool trusted = true;       // the input-capture permission is there
    int64_t last_input = 0;    // the Controller's last local input
    int64_t last_inject = 0;   // the last injected event
    bool controlling = false;  // the Controller controls a peer
  };
  // What the watchdog asks for after a tick.
  struct Verdict {
    bool restart = false;
    int64_t restarts = 0;       // restarts so far in this run
    std::string_view notice{};  // a Korean text to print, or empty
  };

  // `os` is this computer's OS word (the advice to run with administrator
  // rights is for Windows only).
  HookWatchdog(std::string os, std::int32_t x, std::int32_t y) : os_(std::move(os)), last_x_(x), last_y_(y) {}

  Verdict Step(const Tick& t);

 private:
  std::string os_;
  std::int32_t last_x_;
  std::int32_t last_y_;
  int suspect_ = 0;
  int64_t restarts_ = 0;
};

// What the hook runner and the watchdog need from the node.
struct HookDeps {
  // Runs the capture until the stop token fires; must be set.
  std::function<base::Result<void>(input::Handler&, std::stop_token)> run_hooks;
  input::Handler* handler = nullptr;
  base::Queue<bool>* restart = nullptr;  // capacity 1; a full queue drops a request
  // Keeps the text of the last capture failure (empty after a restart).
  std::function<void(std::string)> set_error;
};

// The hook runner: runs the capture, restarts it on request, reports the
// first failure of the run once. Returns when `ctx` fires.
void RunHookLoop(std::stop_token ctx, const HookDeps& deps);

struct WatchDeps {
  std::function<std::tuple<std::int32_t, std::int32_t, bool>()> cursor_pos;  // must be set
  std::function<bool()> trusted;                                             // may be empty
  std::function<int64_t()> last_input;
  std::function<bool()> controlling;
  const std::atomic<int64_t>* last_inject = nullptr;
  std::atomic<int64_t>* stalled = nullptr;  // receives the count of restarts
  base::Queue<bool>* restart = nullptr;
  std::string os;
  base::Clock* clock = nullptr;  // null: the real clock
  base::Duration every = std::chrono::seconds(1);
};

// The hook watchdog loop: one HookWatchdog tick per interval until `ctx`
// fires.
void WatchHookLoop(std::stop_token ctx, const WatchDeps& deps);

}  // namespace app::health
