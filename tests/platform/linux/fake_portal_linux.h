// A fake desktop portal (org.freedesktop.portal.Desktop) and fake idle-time
// services on a private session bus, written straight on sd-bus apart from
// the code under test.
//
// The portal answers the InputCapture and RemoteDesktop methods the way the
// real service does: a request method replies with a request object path and
// later sends that object's Response signal. Each method's answer can be
// scripted: the response code, whether the Response comes before the method
// reply, after it, or only when the test releases it, and whether the reply
// names another path than the one the client expects. ConnectToEIS hands
// over descriptors the test queues (the test EIS server's socket).
//
// Every call is recorded as its member and its arguments in a plain text
// form: strings and numbers as they are, arrays as [a b], structures as
// (a b), dictionary entries as key=value.
//
// The portal keeps each input-capture session's state as the protocol has
// it: closed (by Close, or by the portal's own Closed signal), and the
// activation that is active (from Activated until Release, Deactivated or
// Disabled, or until the session's EI connection ends). A Release of a
// closed session, or while no capture (or another one) is active, is a
// protocol fault: it is answered with an error and noted in Faults().
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/linux/fake_bus_linux.h"

namespace testing_bus {

// A bus connection served from its own thread; work posted by the test runs
// on that thread.
class BusThread {
 public:
  BusThread() = default;
  virtual ~BusThread() { Stop(); }
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  bool Ok() const { return ok_; }
  std::string Unique() const { return unique_; }

  // Runs `fn` on the service thread and waits until it has run.
  void Run(std::function<void(sd_bus*)> fn) {
    std::unique_lock lock(mu_);
    const uint64_t ticket = ++posted_;
    pending_.push_back(std::move(fn));
    Wake();
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return done_ >= ticket; });
  }

 protected:
  // Connects and calls `setup` on the service thread before serving.
  void Start(const std::string& address, std::function<bool(sd_bus*)> setup) {
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex ready_mu;
    std::condition_variable ready_cv;
    bool ready = false;
    thread_ = std::jthread([&, address, setup](std::stop_token stop) {
      bool ok = sd_bus_new(&bus_) >= 0 && sd_bus_set_address(bus_, address.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus_, 1) >= 0 && sd_bus_negotiate_fds(bus_, 1) >= 0 && sd_bus_start(bus_) >= 0;
      const char* unique = nullptr;
      if (ok && sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) unique_ = unique;
      ok = ok && setup(bus_);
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
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    Wake();
    thread_.join();
    close(wake_);
  }
  void Wake() {
    const uint64_t one = 1;
    static_cast<void>(!write(wake_, &one, sizeof one));
  }

  std::mutex mu_;
  std::condition_variable cv_;

 private:
  void Loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::deque<std::function<void(sd_bus*)>> work;
      {
        std::lock_guard lock(mu_);
        work.swap(pending_);
      }
      for (auto& w : work) w(bus_);
      if (!work.empty()) {
        sd_bus_flush(bus_);
        std::lock_guard lock(mu_);
        done_ += work.size();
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

  sd_bus* bus_ = nullptr;
  int wake_ = -1;
  bool ok_ = false;
  std::string unique_;
  uint64_t posted_ = 0;                               // Guarded by mu_.
  uint64_t done_ = 0;                                 // Guarded by mu_.
  std::deque<std::function<void(sd_bus*)>> pending_;  // Guarded by mu_.
  std::jthread thread_;
};

// Reads the message's remaining arguments as text.
inline std::string DumpArgs(sd_bus_message* m, int depth = 0) {
  std::string out;
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || depth > 16) return out;
    if (!out.empty()) out += depth == 0 ? "|" : " ";
    if (type == 'a' || type == 'r' || type == 'e' || type == 'v') {
      if (sd_bus_message_enter_container(m, type, contents) < 0) return out;
      std::string inner = DumpArgs(m, depth + 1);
      sd_bus_message_exit_container(m);
      if (type == 'a') out += "[" + inner + "]";
      if (type == 'r') out += "(" + inner + ")";
      if (type == 'v') out += inner;
      if (type == 'e') {
        const size_t sp = inner.find(' ');
        out += sp == std::string::npos ? inner : inner.substr(0, sp) + "=" + inner.substr(sp + 1);
      }
      continue;
    }
    union {
      uint8_t y;
      int b;
      int16_t n;
      uint16_t q;
      int32_t i;
      uint32_t u;
      int64_t x;
      uint64_t t;
      double d;
      const char* s;
    } v{};
    if (sd_bus_message_read_basic(m, type, &v) < 0) return out;
    switch (type) {
      case 'y':
        out += std::to_string(v.y);
        break;
      case 'b':
        out += v.b ? "true" : "false";
        break;
      case 'n':
        out += std::to_string(v.n);
        break;
      case 'q':
        out += std::to_string(v.q);
        break;
      case 'i':
        out += std::to_string(v.i);
        break;
      case 'u':
        out += std::to_string(v.u);
        break;
      case 'x':
        out += std::to_string(v.x);
        break;
      case 't':
        out += std::to_string(v.t);
        break;
      case 'd': {
        char buf[64];
        snprintf(buf, sizeof buf, "%g", v.d);
        out += buf;
        break;
      }
      case 'h':
        out += "fd";
        break;
      default:
        out += v.s ? v.s : "";
        break;
    }
  }
}

// A value of a result map.
struct Zone {
  uint32_t w, h;
  int32_t x, y;
};
using FakeValue =
    std::variant<uint32_t, std::string, std::vector<Zone>, std::pair<double, double>, std::vector<uint32_t>>;
struct ObjectPath {
  std::string path;
};
using Entries = std::vector<std::pair<std::string, std::variant<FakeValue, ObjectPath>>>;

inline int AppendEntries(sd_bus_message* m, const Entries& entries) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [key, any] : entries) {
    if (r < 0) return r;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
    if (r < 0) return r;
    if (const auto* path = std::get_if<ObjectPath>(&any)) {
      r = sd_bus_message_append(m, "v", "o", path->path.c_str());
    } else {
      const FakeValue& v = std::get<FakeValue>(any);
      if (const auto* u = std::get_if<uint32_t>(&v)) r = sd_bus_message_append(m, "v", "u", *u);
      if (const auto* s = std::get_if<std::string>(&v)) r = sd_bus_message_append(m, "v", "s", s->c_str());
      if (const auto* p = std::get_if<std::pair<double, double>>(&v)) {
        r = sd_bus_message_append(m, "v", "(dd)", p->first, p->second);
      }
      if (const auto* list = std::get_if<std::vector<uint32_t>>(&v)) {
        r = sd_bus_message_open_container(m, 'v', "au");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "u");
        for (uint32_t u : *list) {
          if (r >= 0) r = sd_bus_message_append(m, "u", u);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
      if (const auto* zones = std::get_if<std::vector<Zone>>(&v)) {
        r = sd_bus_message_open_container(m, 'v', "a(uuii)");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(uuii)");
        for (const Zone& z : *zones) {
          if (r >= 0) r = sd_bus_message_append(m, "(uuii)", z.w, z.h, z.x, z.y);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

class FakePortal : public BusThread {
 public:
  enum class When {
    kAfter,   // the Response follows the method reply
    kBefore,  // the Response is sent before the method reply
    kHold,    // the Response waits for ReleaseHeld()
    kNever,   // no Response at all
  };
  struct Answer {
    uint32_t code = 0;
    When when = When::kAfter;
    bool other_path = false;  // the reply names a path of the portal's own choosing
    Entries results;          // added to the member's usual results
    bool fail = false;        // the method call itself fails
  };

  explicit FakePortal(const std::string& address) {
    Start(address, [this](sd_bus* bus) {
      return sd_bus_add_fallback(bus, nullptr, "/org/freedesktop/portal/desktop", OnMessage, this) >= 0 &&
             sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0) >= 0;
    });
  }
  // The service thread answers with this class's members: it ends before
  // they are destroyed, not in the base's destructor after them.
  ~FakePortal() override { Stop(); }

  void SetVersion(const std::string& iface, uint32_t v) {
    std::lock_guard lock(mu_);
    versions_[iface] = v;
  }
  void SetAnswer(const std::string& member, Answer a) {
    std::lock_guard lock(mu_);
    answers_[member] = std::move(a);
  }
  void SetZones(std::vector<Zone> zones, uint32_t set) {
    std::lock_guard lock(mu_);
    zones_ = std::move(zones);
    zone_set_ = set;
  }
  // The next ConnectToEIS hands over `fd` (then owned by the fake); with
  // `iface`, only a ConnectToEIS of that interface takes it, so that a
  // capture and an injector that connect in either order each get their own
  // server.
  void QueueEis(int fd, std::string iface = {}) {
    std::lock_guard lock(mu_);
    eis_.push_back({fd, std::move(iface)});
  }
  // Emits the held Responses.
  void ReleaseHeld() {
    Run([this](sd_bus*) {
      std::deque<std::function<void()>> held;
      {
        std::lock_guard lock(mu_);
        held.swap(held_);
      }
      for (auto& h : held) h();
    });
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  bool WaitCalls(const std::function<bool(const std::vector<Call>&)>& pred) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return pred(calls_); });
  }
  // Waits until `member` has been called `n` times in all.
  bool WaitCount(const std::string& member, size_t n) {
    return WaitCalls([&](const std::vector<Call>& calls) {
      size_t k = 0;
      for (const auto& c : calls) k += c.member == member;
      return k >= n;
    });
  }
  std::vector<std::string> ArgsOf(const std::string& member) {
    std::vector<std::string> out;
    for (const auto& c : Calls()) {
      if (c.member == member) out.push_back(c.args);
    }
    return out;
  }
  // The session handle of the latest CreateSession.
  std::string Session() {
    std::lock_guard lock(mu_);
    return session_;
  }
  // The session handle of the latest CreateSession of `iface`.
  std::string SessionOf(const std::string& iface) {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(iface);
    return it == sessions_.end() ? std::string() : it->second;
  }

  // Emits a signal of the portal object or `path`, built by `body`.
  void Emit(const std::string& path, const std::string& iface, const std::string& member,
            std::function<int(sd_bus_message*)> body) {
    Run([=](sd_bus* bus) {
      sd_bus_message* m = nullptr;
      if (sd_bus_message_new_signal(bus, &m, path.c_str(), iface.c_str(), member.c_str()) < 0) return;
      if (!body || body(m) >= 0) sd_bus_send(bus, m, nullptr);
      sd_bus_message_unref(m);
    });
  }
  void EmitCapture(const std::string& member, const std::string& session, Entries options) {
    {
      std::lock_guard lock(mu_);
      if (member == "Deactivated" || member == "Disabled") capture_[session].active.reset();
    }
    Emit("/org/freedesktop/portal/desktop", "org.freedesktop.portal.InputCapture", member,
         [session, options](sd_bus_message* m) {
           int r = sd_bus_message_append(m, "o", session.c_str());
           return r < 0 ? r : AppendEntries(m, options);
         });
  }
  void EmitActivated(const std::string& session, uint32_t id, double x, double y) {
    {
      std::lock_guard lock(mu_);
      capture_[session].active = id;
    }
    EmitCapture("Activated", session,
                {{"activation_id", FakeValue{id}}, {"cursor_position", FakeValue{std::pair{x, y}}}});
  }
  // The portal ends the session's capture because its EI connection ended
  // (called before the test closes that connection, as the portal learns
  // of it first). No Activated, Deactivated or Closed signal is sent.
  void EndEis(const std::string& session) {
    std::lock_guard lock(mu_);
    capture_[session].active.reset();
  }
  // The protocol faults the client made, in order.
  std::vector<std::string> Faults() {
    std::lock_guard lock(mu_);
    return faults_;
  }
  void EmitClosed(const std::string& session) {
    {
      std::lock_guard lock(mu_);
      capture_[session].closed = true;
      capture_[session].active.reset();
    }
    Emit(session, "org.freedesktop.portal.Session", "Closed", [](sd_bus_message* m) { return AppendEntries(m, {}); });
  }

 private:
  static std::string Escape(const char* sender) {
    std::string s = sender ? sender : "";
    if (!s.empty() && s[0] == ':') s.erase(0, 1);
    for (char& c : s) {
      if (c == '.') c = '_';
    }
    return s;
  }

  // The value of a string option in the dumped options, "" when absent.
  static std::string Option(const std::string& dumped, const std::string& key) {
    const std::string at = key + "=";
    size_t p = dumped.find(at);
    if (p == std::string::npos) return "";
    p += at.size();
    const size_t end = dumped.find_first_of(" ]", p);
    return dumped.substr(p, end - p);
  }

  static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
    return static_cast<FakePortal*>(userdata)->Handle(m);
  }

  int Handle(sd_bus_message* m) {
    const std::string iface = sd_bus_message_get_interface(m) ? sd_bus_message_get_interface(m) : "";
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
    const std::string sender = Escape(sd_bus_message_get_sender(m));
    const std::string args = DumpArgs(m);
    {
      std::lock_guard lock(mu_);
      calls_.push_back({member, args});
    }
    cv_.notify_all();
    if (member == "Get" && iface == "org.freedesktop.DBus.Properties") {
      std::lock_guard lock(mu_);
      const std::string want = args.substr(0, args.find('|'));
      auto it = versions_.find(want);
      if (it == versions_.end()) {
        return sd_bus_reply_method_errorf(m, "org.freedesktop.DBus.Error.UnknownInterface", "no %s", want.c_str());
      }
      return sd_bus_reply_method_return(m, "v", "u", it->second);
    }
    Answer answer;
    {
      std::lock_guard lock(mu_);
      if (auto it = answers_.find(member); it != answers_.end()) answer = it->second;
    }
    if (answer.fail)
      return sd_bus_reply_method_errorf(m, "org.freedesktop.portal.Error.Failed", "%s failed", member.c_str());
    if (member == "ConnectToEIS") {
      int fd = -1;
      {
        std::lock_guard lock(mu_);
        for (auto it = eis_.begin(); it != eis_.end(); ++it) {
          if (it->second.empty() || it->second == iface) {
            fd = it->first;
            eis_.erase(it);
            break;
          }
        }
      }
      if (fd < 0) return sd_bus_reply_method_errorf(m, "org.freedesktop.portal.Error.Failed", "no EIS");
      const int r = sd_bus_reply_method_return(m, "h", fd);
      close(fd);
      return r;
    }
    if (member == "Release") {
      // "SESSION|[activation_id=N ...]"
      const std::string session = args.substr(0, args.find('|'));
      const std::string id = Option(args, "activation_id");
      std::string fault;
      {
        std::lock_guard lock(mu_);
        CaptureState& st = capture_[session];
        if (st.closed) {
          fault = "Release of the closed session " + session;
        } else if (!st.active) {
          fault = "Release while no capture is active: " + args;
        } else if (id != std::to_string(*st.active)) {
          fault = "Release of another activation than " + std::to_string(*st.active) + ": " + args;
        } else {
          st.active.reset();
        }
        if (!fault.empty()) faults_.push_back(fault);
      }
      if (!fault.empty()) {
        return sd_bus_reply_method_errorf(m, "org.freedesktop.portal.Error.Failed", "%s", fault.c_str());
      }
      return sd_bus_reply_method_return(m, "");
    }
    if (member == "Close") {
      std::lock_guard lock(mu_);
      capture_[path].closed = true;
      capture_[path].active.reset();
    }
    if (member == "Close" || member == "Enable" || member == "Disable") {
      return sd_bus_reply_method_return(m, "");
    }
    // The rest are requests.
    const std::string token = Option(args, "handle_token");
    Entries results = answer.results;
    if (member == "CreateSession") {
      const std::string session =
          "/org/freedesktop/portal/desktop/session/" + sender + "/" + Option(args, "session_handle_token");
      {
        std::lock_guard lock(mu_);
        session_ = session;
        sessions_[iface] = session;
      }
      bool has_handle = false;
      for (const auto& e : results) has_handle |= e.first == "session_handle";
      if (!has_handle) results.push_back({"session_handle", FakeValue{session}});
    }
    if (member == "SetPointerBarriers") {
      std::lock_guard lock(mu_);
      if (judge_barriers_) {
        const std::vector<uint32_t> failed = OffZones(args, zones_);
        if (!failed.empty()) results.push_back({"failed_barriers", FakeValue{failed}});
      }
    }
    if (member == "GetZones") {
      std::lock_guard lock(mu_);
      results.push_back({"zones", FakeValue{zones_}});
      results.push_back({"zone_set", FakeValue{zone_set_}});
    }
    const std::string expected = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    const std::string request = answer.other_path ? expected + "_other" : expected;
    sd_bus* bus = sd_bus_message_get_bus(m);
    auto respond = [bus, request, code = answer.code, results] {
      sd_bus_message* s = nullptr;
      if (sd_bus_message_new_signal(bus, &s, request.c_str(), "org.freedesktop.portal.Request", "Response") < 0) return;
      if (sd_bus_message_append(s, "u", code) >= 0 && AppendEntries(s, results) >= 0) sd_bus_send(bus, s, nullptr);
      sd_bus_message_unref(s);
    };
    if (answer.when == When::kBefore) respond();
    const int r = sd_bus_reply_method_return(m, "o", request.c_str());
    if (answer.when == When::kAfter) respond();
    if (answer.when == When::kHold) {
      std::lock_guard lock(mu_);
      held_.push_back(respond);
    }
    return r;
  }

  // The ids of the barriers in `dumped` that lie on no zone's edge, as a
  // compositor refuses them.
  static std::vector<uint32_t> OffZones(const std::string& dumped, const std::vector<Zone>& zones) {
    std::vector<uint32_t> failed;
    const std::string id_key = "barrier_id=";
    for (size_t at = dumped.find(id_key); at != std::string::npos; at = dumped.find(id_key, at + 1)) {
      uint32_t id = 0;
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      const std::string rest = dumped.substr(at + id_key.size());
      if (std::sscanf(rest.c_str(), "%u position=(%d %d %d %d)", &id, &x1, &y1, &x2, &y2) != 5) continue;
      bool on = false;
      for (const Zone& z : zones) {
        const int right = z.x + static_cast<int>(z.w), bottom = z.y + static_cast<int>(z.h);
        if (x1 == x2 && (x1 == z.x || x1 == right) && y1 >= z.y && y2 <= bottom - 1) on = true;
        if (y1 == y2 && (y1 == z.y || y1 == bottom) && x1 >= z.x && x2 <= right - 1) on = true;
      }
      if (!on) failed.push_back(id);
    }
    return failed;
  }

 public:
  // From now on barriers that lie on no zone's edge are refused, as a
  // compositor does.
  void JudgeBarriers() {
    std::lock_guard lock(mu_);
    judge_barriers_ = true;
  }

 private:
  struct CaptureState {
    bool closed = false;
    std::optional<uint32_t> active;  // the activation id of the active capture
  };
  bool judge_barriers_ = false;                  // Guarded by mu_.
  std::map<std::string, CaptureState> capture_;  // Guarded by mu_. By session handle.
  std::vector<std::string> faults_;              // Guarded by mu_.
  std::map<std::string, uint32_t> versions_;     // Guarded by mu_.
  std::map<std::string, Answer> answers_;        // Guarded by mu_.
  std::vector<Zone> zones_;                      // Guarded by mu_.
  uint32_t zone_set_ = 0;                        // Guarded by mu_.
  std::deque<std::pair<int, std::string>> eis_;  // Guarded by mu_.
  std::deque<std::function<void()>> held_;       // Guarded by mu_.
  std::vector<Call> calls_;                      // Guarded by mu_.
  std::string session_;                          // Guarded by mu_.
  std::map<std::string, std::string> sessions_;  // Guarded by mu_.
};

// Another client on the bus, without the portal's name: signals it sends
// must not be taken for the portal's.
class Impostor : public BusThread {
 public:
  explicit Impostor(const std::string& address) {
    Start(address, [](sd_bus*) { return true; });
  }
  void EmitResponse(const std::string& path, uint32_t code, Entries results) {
    Run([=](sd_bus* bus) {
      sd_bus_message* s = nullptr;
      if (sd_bus_message_new_signal(bus, &s, path.c_str(), "org.freedesktop.portal.Request", "Response") < 0) return;
      if (sd_bus_message_append(s, "u", code) >= 0 && AppendEntries(s, results) >= 0) sd_bus_send(bus, s, nullptr);
      sd_bus_message_unref(s);
    });
  }
};

// The idle-time services: GNOME's idle monitor (milliseconds) or the screen
// saver (seconds).
class FakeIdle : public BusThread {
 public:
  enum class What { kMutter, kScreenSaver };
  FakeIdle(const std::string& address, What what, uint64_t value) : what_(what), value_(value) {
    Start(address, [this](sd_bus* bus) {
      const bool mutter = what_ == What::kMutter;
      const char* path = mutter ? "/org/gnome/Mutter/IdleMonitor/Core" : "/org/freedesktop/ScreenSaver";
      const char* name = mutter ? "org.gnome.Mutter.IdleMonitor" : "org.freedesktop.ScreenSaver";
      return sd_bus_add_fallback(bus, nullptr, path, OnMessage, this) >= 0 && sd_bus_request_name(bus, name, 0) >= 0;
    });
  }
  ~FakeIdle() override { Stop(); }  // as FakePortal's

 private:
  static int OnMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<FakeIdle*>(userdata);
    if (sd_bus_message_is_method_call(m, "org.gnome.Mutter.IdleMonitor", "GetIdletime")) {
      return sd_bus_reply_method_return(m, "t", self->value_);
    }
    if (sd_bus_message_is_method_call(m, "org.freedesktop.ScreenSaver", "GetSessionIdleTime")) {
      return sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(self->value_));
    }
    return 0;
  }
  What what_;
  uint64_t value_;
};

}  // namespace testing_bus
