// Private D-Bus buses for tests, and fake session services on them.
//
// PrivateBus starts a dbus-daemon of its own with a throwaway configuration
// and points DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS at it while
// it lives. FakeService serves the screen saver, the GNOME screen saver and
// session manager, or the login manager on such a bus from a thread of its
// own, recording every call. These are written straight on sd-bus, apart
// from the code under test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "fakes/scoped_env.h"

namespace testing_bus {

enum class Kind { kSession, kSystem };

class PrivateBus {
 public:
  explicit PrivateBus(Kind kind) : kind_(kind) {
    char tmpl[] = "/tmp/kp-bus-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>"
                             "<listen>unix:path="
                          << dir_
                          << "/socket</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    base::process::StartOptions o;
    o.output = base::process::StartOptions::Output::kDescriptor;
    o.output_fd = fds[1];
    auto child = base::process::Start(
        {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"}, o);
    close(fds[1]);
    if (!child) {
      close(fds[0]);
      return;
    }
    child_ = std::move(*child);
    // The daemon prints its address once it listens.
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    // Kept open: the daemon's warnings go to the same pipe, and writing to a
    // closed one would end it.
    out_ = fds[0];
    address_ = line;
    env_.emplace().Set(kind_ == Kind::kSession ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS", address_);
  }
  ~PrivateBus() {
    env_.reset();
    child_.Kill();
    child_.Wait();
    if (out_ >= 0) close(out_);
    std::filesystem::remove_all(dir_);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool Ok() const { return !address_.empty(); }
  const std::string& Address() const { return address_; }

 private:
  Kind kind_;
  std::string dir_;
  std::string address_;
  // The bus address variable, pointed at this bus while it lives.
  std::optional<testing_env::ScopedEnv> env_;
  base::process::Child child_;
  int out_ = -1;
};

struct Call {
  std::string member;  // "Inhibit", "UnInhibit", ...
  std::string args;    // the arguments joined with "|"
  bool operator==(const Call&) const = default;
};

// One fake service on a bus, served from its own thread.
class FakeService {
 public:
  enum class What {
    kScreenSaver,       // org.freedesktop.ScreenSaver
    kGnomeScreenSaver,  // org.gnome.ScreenSaver
    kSessionManager,    // org.gnome.SessionManager
    kLogin,             // org.freedesktop.login1
    kImpostor,          // the login manager's object and interface, without its name
    kSilent,            // the screen saver's name, answering nothing at all
    kEcho,              // org.example.Echo: Echo answers with its own arguments, copied as they came
  };

  FakeService(const std::string& address, What what) : what_(what) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex ready_mu;
    std::condition_variable ready_cv;
    bool ready = false;
    thread_ = std::jthread([&, address](std::stop_token stop) {
      const bool ok = Setup(address);
      {
        std::lock_guard lock(ready_mu);
        ready = true;
        ok_ = ok;
      }
      ready_cv.notify_all();
      if (ok) Loop(stop);
      if (bus_) sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
    });
    std::unique_lock lock(ready_mu);
    ready_cv.wait(lock, [&] { return ready; });
  }
  ~FakeService() {
    thread_.request_stop();
    Wake();
    thread_.join();
    for (int fd : held_) close(fd);
    close(wake_);
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool Ok() const { return ok_; }

  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits until `pred` holds for the calls, at most a generous while.
  bool WaitCalls(const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(calls_); });
  }
  size_t Count(const std::string& member) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.member == member;
    return n;
  }

  // The login manager's inhibitions: the read ends of the pipes whose write
  // ends it handed out, in order. An inhibition is released when its pipe
  // reads end of file.
  std::vector<int> InhibitPipes() {
    std::lock_guard lock(mu_);
    return held_;
  }
  // Whether the write end of inhibition `i` has been closed by everyone,
  // waiting a generous while for it.
  bool WaitReleased(size_t i) {
    const int fd = InhibitPipes().at(i);
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 30000) == 1 && (p.revents & POLLHUP) != 0;
  }
  bool Released(size_t i) {
    const int fd = InhibitPipes().at(i);
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
  }

  // Emits login1's PrepareForShutdown(start) from the service's thread;
  // `from_path` may name another object to send it from.
  void EmitPrepareForShutdown(bool start, std::string from_path = "/org/freedesktop/login1") {
    {
      std::lock_guard lock(mu_);
      pending_.push_back([this, start, from_path] {
        sd_bus_emit_signal(bus_, from_path.c_str(), "org.freedesktop.login1.Manager", "PrepareForShutdown", "b",
                           start ? 1 : 0);
      });
    }
    Wake();
  }
  // Waits until the service's own queued work has been done.
  void Sync() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pending_.empty(); });
  }

 private:
  void Wake() {
    const uint64_t one = 1;
    static_cast<void>(!write(wake_, &one, sizeof one));
  }

  void Record(std::string member, std::string args) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back({std::move(member), std::move(args)});
    }
    cv_.notify_all();
  }

  static int OnMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<FakeService*>(userdata)->Handle(m);
  }

  int Handle(sd_bus_message* m) {
    const std::string member = sd_bus_message_get_member(m);
    if (what_ == What::kEcho && member == "Echo") {
      Record(member, "");
      sd_bus_message* reply = nullptr;
      int r = sd_bus_message_new_method_return(m, &reply);
      if (r >= 0) r = sd_bus_message_copy(reply, m, 1);
      if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return r < 0 ? r : 1;
    }
    if (what_ == What::kSilent) {
      Record(member, "");
      return 1;  // handled, never answered
    }
    if (what_ == What::kLogin && member == "Get") {
      const char *iface, *prop;
      if (sd_bus_message_read(m, "ss", &iface, &prop) < 0) return -EINVAL;
      Record(member, std::string(iface) + "|" + prop);
      if (std::string(prop) == "PreparingForShutdown") return sd_bus_reply_method_return(m, "v", "b", 1);
      return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownProperty", "no %s", prop);
    }
    if (what_ == What::kLogin && member == "Inhibit") {
      const char *what, *who, *why, *mode;
      if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
      {
        std::lock_guard lock(mu_);
        held_.push_back(fds[0]);
      }
      Record(member, std::string(what) + "|" + who + "|" + why + "|" + mode);
      const int r = sd_bus_reply_method_return(m, "h", fds[1]);
      close(fds[1]);
      return r;
    }
    if (what_ == What::kLogin && member == "PowerOff") {
      int interactive = 0;
      if (sd_bus_message_read(m, "b", &interactive) < 0) return -EINVAL;
      Record(member, interactive ? "true" : "false");
      return sd_bus_reply_method_return(m, "");
    }
    if (what_ == What::kScreenSaver && member == "Inhibit") {
      const char *app, *reason;
      if (sd_bus_message_read(m, "ss", &app, &reason) < 0) return -EINVAL;
      Record(member, std::string(app) + "|" + reason);
      return sd_bus_reply_method_return(m, "u", ++cookie_);
    }
    if (what_ == What::kSessionManager && member == "Inhibit") {
      const char *app, *reason;
      uint32_t xid, flags;
      if (sd_bus_message_read(m, "susu", &app, &xid, &reason, &flags) < 0) return -EINVAL;
      Record(member, std::string(app) + "|" + std::to_string(xid) + "|" + reason + "|" + std::to_string(flags));
      return sd_bus_reply_method_return(m, "u", ++cookie_);
    }
    if (member == "UnInhibit" || member == "Uninhibit") {
      uint32_t cookie;
      if (sd_bus_message_read(m, "u", &cookie) < 0) return -EINVAL;
      Record(member, std::to_string(cookie));
      return sd_bus_reply_method_return(m, "");
    }
    if (member == "SetActive") {
      int on = 0;
      if (sd_bus_message_read(m, "b", &on) < 0) return -EINVAL;
      Record(member, on ? "true" : "false");
      return sd_bus_reply_method_return(m, "b", 1);
    }
    if (member == "SimulateUserActivity") {
      Record(member, "");
      return sd_bus_reply_method_return(m, "");
    }
    return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownMethod", "no %s", member.c_str());
  }

  // Notes why the service could not start, for the test's output.
  static bool Fail(const std::string& what, int r) {
    fprintf(stderr, "fake bus service: %s: %s\n", what.c_str(), strerror(-r));
    return false;
  }

  bool Setup(const std::string& address) {
    if (sd_bus_new(&bus_) < 0) return false;
    if (int r = sd_bus_set_address(bus_, address.c_str()); r < 0) return Fail("address", r);
    if (int r = sd_bus_set_bus_client(bus_, 1); r < 0) return Fail("client", r);
    if (int r = sd_bus_start(bus_); r < 0) return Fail("start", r);
    const char *name, *path, *iface;
    switch (what_) {
      case What::kScreenSaver:
      case What::kSilent:
        name = iface = "org.freedesktop.ScreenSaver";
        path = "/org/freedesktop/ScreenSaver";
        break;
      case What::kGnomeScreenSaver:
        name = iface = "org.gnome.ScreenSaver";
        path = "/org/gnome/ScreenSaver";
        break;
      case What::kSessionManager:
        name = iface = "org.gnome.SessionManager";
        path = "/org/gnome/SessionManager";
        break;
      case What::kEcho:
        name = iface = "org.example.Echo";
        path = "/org/example/Echo";
        break;
      case What::kLogin:
      case What::kImpostor:
        name = "org.freedesktop.login1";
        iface = "org.freedesktop.login1.Manager";
        path = "/org/freedesktop/login1";
        break;
    }
    iface_ = iface;
    if (sd_bus_add_fallback(bus_, nullptr, path, OnAnyMessage, this) < 0) return false;
    if (what_ == What::kImpostor) return true;
    if (int r = sd_bus_request_name(bus_, name, 0); r < 0) return Fail(name, r);
    return true;
  }

  static int OnAnyMessage(sd_bus_message* m, void* userdata, sd_bus_error* e) {
    auto* self = static_cast<FakeService*>(userdata);
    const char* iface = sd_bus_message_get_interface(m);
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr) || !iface) return 0;
    if (self->iface_ != iface && std::string(iface) != "org.freedesktop.DBus.Properties") return 0;
    return OnMethod(m, userdata, e);
  }

  void Loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard lock(mu_);
        work.swap(pending_);
      }
      for (auto& w : work) w();
      if (!work.empty()) {
        sd_bus_flush(bus_);
        cv_.notify_all();
      }
      int r;
      while ((r = sd_bus_process(bus_, nullptr)) > 0) {
      }
      if (r < 0) return;
      pollfd p[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
      poll(p, 2, -1);
      if (p[1].revents) {
        uint64_t v;
        static_cast<void>(!read(wake_, &v, sizeof v));
      }
    }
  }

  What what_;
  std::string iface_;
  sd_bus* bus_ = nullptr;
  int wake_ = -1;
  bool ok_ = false;
  uint32_t cookie_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;                    // Guarded by mu_.
  std::vector<int> held_;                      // Guarded by mu_.
  std::deque<std::function<void()>> pending_;  // Guarded by mu_.
  std::jthread thread_;
};

}  // namespace testing_bus
