#include "platform/linux/inhibit_linux.h"

#include "i18n/i18n.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kAppName = "KestrelPass";

constexpr dbus::Method kScreenSaverInhibit{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "Inhibit"};
constexpr dbus::Method kScreenSaverUnInhibit{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                             "org.freedesktop.ScreenSaver", "UnInhibit"};
constexpr dbus::Method kSessionInhibit{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                       "org.gnome.SessionManager", "Inhibit"};
constexpr dbus::Method kSessionUninhibit{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                         "org.gnome.SessionManager", "Uninhibit"};
constexpr dbus::Method kLoginInhibit{"org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit"};

// The session manager's flags: suspend (4), and idle (8) with the display.
constexpr uint32_t kSuspend = 4;
constexpr uint32_t kIdle = 8;

}  // namespace

Inhibitor::Inhibitor(InhibitTiming timing)
    : timing_(timing), timer_([this](std::stop_token stop) { TimerLoop(stop); }) {}

Inhibitor::~Inhibitor() {
  timer_.request_stop();
  if (timer_.joinable()) timer_.join();
  std::lock_guard lock(mu_);
  ReleaseLocked();
}

bool Inhibitor::Active() const {
  std::lock_guard lock(mu_);
  return active_;
}

void Inhibitor::Inhibit(bool display) {
  std::lock_guard lock(mu_);
  until_ = SteadyClock::now() + timing_.hold;
  if (!active_ || (display && !display_)) {
    // A display request over sleep-only inhibitions takes everything again,
    // so that each service sees the stronger request.
    ReleaseLocked();
    active_ = true;
    display_ = display;
  }
  // A renewal only moves the time, except for services that were missing
  // when asked before: they are asked again, as they may have started since.
  TakeMissing();
  if (!check_at_) {
    check_at_ = SteadyClock::now() + timing_.first_check;
    cv_.notify_all();
  }
}

void Inhibitor::Release() {
  std::lock_guard lock(mu_);
  ReleaseLocked();
}

void Inhibitor::TakeMissing() {
  const std::string reason(i18n::T("다른 컴퓨터를 쓰는 중"));
  const bool want_screensaver = display_ && !screensaver_cookie_;
  if (want_screensaver || !session_cookie_) {
    if (!session_) {
      if (auto conn = dbus::Conn::Open(dbus::BusKind::kSession)) session_.emplace(std::move(*conn));
    }
    if (session_) {
      session_->Adopt();
      if (want_screensaver) {
        if (auto reply = session_->Call(kScreenSaverInhibit, std::nullopt, "ss", kAppName, reason.c_str())) {
          if (auto cookie = reply->ReadU32()) screensaver_cookie_ = *cookie;
        }
      }
      if (!session_cookie_) {
        const uint32_t flags = display_ ? kSuspend | kIdle : kSuspend;
        if (auto reply = session_->Call(kSessionInhibit, std::nullopt, "susu", kAppName, 0u, reason.c_str(), flags)) {
          if (auto cookie = reply->ReadU32()) session_cookie_ = *cookie;
        }
      }
      // Nothing held over it: a later renewal opens a fresh one.
      if (!screensaver_cookie_ && !session_cookie_) session_.reset();
    }
  }
  if (!login_fd_.Valid()) {
    // The login manager's inhibition lives in the descriptor it hands out,
    // not in the connection, which is closed at once.
    if (auto conn = dbus::Conn::Open(dbus::BusKind::kSystem)) {
      const char* what = display_ ? "sleep:idle" : "sleep";
      if (auto reply = conn->Call(kLoginInhibit, std::nullopt, "ssss", what, kAppName, reason.c_str(), "block")) {
        if (auto fd = reply->ReadFd()) login_fd_ = std::move(*fd);
      }
    }
  }
}

void Inhibitor::ReleaseLocked() {
  if (!active_) return;
  login_fd_.Reset();
  if (session_) {
    session_->Adopt();
    if (session_cookie_) static_cast<void>(session_->Call(kSessionUninhibit, std::nullopt, "u", *session_cookie_));
    if (screensaver_cookie_) {
      static_cast<void>(session_->Call(kScreenSaverUnInhibit, std::nullopt, "u", *screensaver_cookie_));
    }
    session_.reset();
  }
  session_cookie_.reset();
  screensaver_cookie_.reset();
  active_ = false;
}

void Inhibitor::TimerLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!check_at_) {
      cv_.wait(lock, stop, [&] { return check_at_.has_value(); });
      continue;
    }
    const auto at = *check_at_;
    if (cv_.wait_until(lock, stop, at, [&] { return !check_at_ || *check_at_ != at; })) continue;
    if (stop.stop_requested()) break;
    const auto now = SteadyClock::now();
    if (active_ && now > until_) {
      ReleaseLocked();
      check_at_.reset();
    } else if (active_) {
      check_at_ = now + timing_.recheck;
    } else {
      check_at_.reset();
    }
  }
}

}  // namespace platform
