// Keep-awake inhibitions over D-Bus: the screen saver's and the session
// manager's on the session bus, the login manager's on the system bus.
//
// The node's keep-awake loop asks every 30 s while a reason lasts; each
// request holds the inhibitions for `hold` after it, and a timer task drops
// them once requests have stopped, so they end by themselves between `hold`
// and `hold` + `recheck` after the latest request.
//
// Threads: any thread. One lock guards the state and is held across the bus
// calls, so concurrent requests wait for each other; the timer task takes the
// same lock. The session connection stays open while the screen saver and
// session manager inhibitions last (those services drop an inhibition when
// its connection closes), and it is handed from thread to thread under that
// lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fd.h"
#include "platform/linux/dbus_linux.h"

namespace platform {

struct InhibitTiming {
  std::chrono::milliseconds hold = std::chrono::seconds(70);
  std::chrono::milliseconds first_check = std::chrono::seconds(1);
  std::chrono::milliseconds recheck = std::chrono::seconds(5);
};

class Inhibitor {
 public:
  explicit Inhibitor(InhibitTiming timing = {});
  // Releases what is held and ends the timer task.
  ~Inhibitor();
  Inhibitor(const Inhibitor&) = delete;
  Inhibitor& operator=(const Inhibitor&) = delete;

  // Takes or renews the inhibitions; `display` keeps the display on too.
  // Failures are not reported: a missing or refusing service simply holds
  // nothing, and is asked again at the next renewal.
  void Inhibit(bool display);
  // Drops everything held now.
  void Release();
  // Whether inhibitions are active (possibly with nothing actually held).
  bool Active() const;

 private:
  void TakeMissing();
  void ReleaseLocked();
  void TimerLoop(std::stop_token stop);

  const InhibitTiming timing_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  // All guarded by mu_.
  bool active_ = false;
  bool display_ = false;
  std::chrono::steady_clock::time_point until_{};
  std::optional<std::chrono::steady_clock::time_point> check_at_;
  std::optional<dbus::Conn> session_;
  std::optional<dbus::Conn> system_;
  std::optional<uint32_t> screensaver_cookie_;
  std::optional<uint32_t> session_cookie_;
  base::Fd login_fd_;
  std::jthread timer_;
};

}  // namespace platform
