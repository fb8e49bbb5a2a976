#include "platform/linux/dbus_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "base/format.h"
#include "base/thread_checker.h"
#include "platform/linux/dbus_lib_linux.h"

namespace platform::dbus {
namespace {

base::Error BusError(std::string text, int r) {
  return base::Error::Wrap(std::move(text) + ": " + std::strerror(-r), base::Error::FromSyscall("sd-bus", -r))
      .WithId(kErrBus);
}

}  // namespace

struct Conn::Impl {
  // Owner thread only; null once closed. The Impl itself stays until the
  // Conn is destroyed, so that Post from another thread never meets a freed
  // mailbox.
  sd_bus* bus = nullptr;
  // Made readable by a stop request or by Post, to wake ProcessUntil.
  base::Fd wake;
  base::ThreadChecker owner;
  struct Match {
    sd_bus_slot* slot = nullptr;
    std::function<void(sd_bus_message*)> on_message;
  };
  std::vector<std::unique_ptr<Match>> matches;  // Owner thread only.
  struct Async {
    Impl* impl = nullptr;
    sd_bus_slot* slot = nullptr;
    Done done;
  };
  std::map<Async*, std::unique_ptr<Async>> calls;  // Owner thread only.

  std::mutex post_mu;
  std::deque<std::function<void(Conn&)>> posted;  // Guarded by post_mu.
  bool refusing = false;                          // Guarded by post_mu.

  void Wake() const {
    const uint64_t one = 1;
    static_cast<void>(!write(wake.Get(), &one, sizeof one));
  }

  // Ends every asynchronous call in flight with `why`.
  void FailCalls(const base::Error& why) {
    std::map<Async*, std::unique_ptr<Async>> ended;
    ended.swap(calls);
    for (auto& [raw, call] : ended) {
      sd_bus_slot_unref(std::exchange(call->slot, nullptr));
      if (call->done) call->done(base::Fail(why));
    }
  }

  ~Impl() {
    for (auto& m : matches) sd_bus_slot_unref(m->slot);
    for (auto& [raw, call] : calls) sd_bus_slot_unref(call->slot);
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

Conn::Conn(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Conn::Conn(Conn&&) noexcept = default;
Conn::~Conn() { Close(); }

base::Result<Conn> Conn::Open(BusKind kind) {
  if (auto lib = LoadSdBus(); !lib) return base::Fail(lib.error());
  sd_bus* bus = nullptr;
  const int r = kind == BusKind::kSession ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus);
  if (r < 0) return base::Fail(BusError(kind == BusKind::kSession ? "session bus" : "system bus", r));
  auto impl = std::make_unique<Impl>();
  impl->bus = bus;
  impl->wake = base::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  impl->owner.Attach();
  return Conn(std::move(impl));
}

void Conn::Adopt() {
  if (impl_) impl_->owner.Attach();
}

void Conn::Close() {
  if (!impl_ || !impl_->bus) return;
  impl_->owner.Check();
  // Work posted before the close still runs, so that a call it sends is
  // ended with the others in flight below instead of never.
  RunPosted(/*closing=*/true);
  impl_->FailCalls(base::Error("D-Bus connection closed").WithId(kErrClosed));
  for (auto& m : impl_->matches) sd_bus_slot_unref(std::exchange(m->slot, nullptr));
  impl_->matches.clear();
  sd_bus_flush_close_unref(std::exchange(impl_->bus, nullptr));
}

bool Conn::Post(std::function<void(Conn&)> fn) {
  if (!impl_) return false;
  {
    std::lock_guard lock(impl_->post_mu);
    if (impl_->refusing) return false;
    impl_->posted.push_back(std::move(fn));
  }
  impl_->Wake();
  return true;
}

void Conn::RunPosted(bool closing) {
  for (;;) {
    std::deque<std::function<void(Conn&)>> todo;
    {
      std::lock_guard lock(impl_->post_mu);
      if (closing) impl_->refusing = true;
      todo.swap(impl_->posted);
    }
    if (todo.empty()) return;
    for (auto& fn : todo) fn(*this);
  }
}

base::Result<std::string> Conn::UniqueName() {
  if (!impl_ || !impl_->bus) return base::Fail(base::Error("D-Bus connection closed").WithId(kErrClosed));
  impl_->owner.Check();
  const char* unique = nullptr;
  if (int r = sd_bus_get_unique_name(impl_->bus, &unique); r < 0) return base::Fail(BusError("unique name", r));
  if (unique == nullptr || *unique == '\0') return base::Fail(BusError("unique name", -ENXIO));
  return std::string(unique);
}

int Conn::NewCall(const Method& m, sd_bus_message** msg) {
  if (!impl_ || !impl_->bus) return -ENOTCONN;
  impl_->owner.Check();
  return sd_bus_message_new_method_call(impl_->bus, msg, m.service, m.path, m.interface, m.member);
}

base::Result<Reply> Conn::Call(const Method& m, std::optional<std::chrono::milliseconds> timeout,
                               const Append& append) {
  sd_bus_message* msg = nullptr;
  if (int r = NewCall(m, &msg); r < 0) return base::Fail(Failed("sd_bus_message_new_method_call", m, r));
  if (append) {
    if (int r = append(msg); r < 0) {
      sd_bus_message_unref(msg);
      return base::Fail(Failed("sd_bus_message_append", m, r));
    }
  }
  return Send(m, msg, timeout);
}

namespace {

// The error a service answered with: its name and message, as it sent them.
base::Error MethodError(sd_bus_message* m) {
  const sd_bus_error* e = sd_bus_message_get_error(m);
  std::string text = e && e->name ? e->name : "error";
  if (e && e->message) text += ": " + std::string(e->message);
  return base::Error(std::move(text)).WithId(kErrBus);
}

}  // namespace

base::Result<void> Conn::CallAsync(const Method& m, std::chrono::milliseconds timeout, const Append& append,
                                   Done done) {
  sd_bus_message* msg = nullptr;
  int r = NewCall(m, &msg);
  if (r >= 0 && append) r = append(msg);
  auto call = std::make_unique<Impl::Async>();
  call->impl = impl_.get();
  call->done = std::move(done);
  const uint64_t usec = static_cast<uint64_t>(std::max<int64_t>(timeout.count(), 1)) * 1000;
  auto on_reply = [](sd_bus_message* reply, void* userdata, sd_bus_error*) -> int {
    auto* raw = static_cast<Impl::Async*>(userdata);
    Impl* impl = raw->impl;
    auto it = impl->calls.find(raw);
    if (it == impl->calls.end()) return 0;
    std::unique_ptr<Impl::Async> call = std::move(it->second);
    impl->calls.erase(it);
    sd_bus_slot_unref(std::exchange(call->slot, nullptr));
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      call->done(base::Fail(MethodError(reply)));
    } else {
      call->done(Reply(sd_bus_message_ref(reply)));
    }
    return 0;
  };
  if (r >= 0) r = sd_bus_call_async(impl_->bus, &call->slot, msg, on_reply, call.get(), usec);
  sd_bus_message_unref(msg);
  if (r < 0) return base::Fail(BusError(std::string(m.interface) + "." + m.member, r));
  Impl::Async* key = call.get();
  impl_->calls.emplace(key, std::move(call));
  return {};
}

base::Error Conn::Failed(const char* what, const Method& m, int r) {
  return BusError(std::string(what) + " " + m.interface + "." + m.member, r);
}

base::Result<Reply> Conn::Send(const Method& m, sd_bus_message* msg, std::optional<std::chrono::milliseconds> timeout) {
  impl_->owner.Check();
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const uint64_t usec = timeout ? static_cast<uint64_t>(std::max<int64_t>(timeout->count(), 1)) * 1000 : 0;
  const int r = sd_bus_call(impl_->bus, msg, usec, &err, &reply);
  sd_bus_message_unref(msg);
  if (r < 0) {
    std::string text = std::string(m.interface) + "." + m.member;
    if (err.name) text += std::string(": ") + err.name;
    if (err.message) text += std::string(": ") + err.message;
    sd_bus_error_free(&err);
    return base::Fail(base::Error::Wrap(text, base::Error::FromSyscall("sd_bus_call", -r)).WithId(kErrBus));
  }
  sd_bus_error_free(&err);
  return Reply(reply);
}

base::Result<Reply> Conn::Property(const char* service, const char* path, const char* interface, const char* name,
                                   std::optional<std::chrono::milliseconds> timeout) {
  auto reply = Call({service, path, "org.freedesktop.DBus.Properties", "Get"}, timeout, "ss", interface, name);
  if (!reply) return base::Fail(reply.error());
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(reply->Get(), &type, &contents);
  if (r > 0 && type == 'v') r = sd_bus_message_enter_container(reply->Get(), 'v', contents);
  if (r <= 0 || type != 'v')
    return base::Fail(BusError(std::string("property ") + interface + "." + name, r < 0 ? r : -EBADMSG));
  return reply;
}

base::Result<std::string> Conn::NameOwner(const char* name) {
  auto reply = Call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner"},
                    std::nullopt, "s", name);
  if (!reply) return base::Fail(reply.error());
  return reply->ReadString();
}

namespace {

int OnMatch(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* f = static_cast<std::function<void(sd_bus_message*)>*>(userdata);
  (*f)(m);
  return 0;
}

}  // namespace

base::Result<void> Conn::MatchSignal(const char* sender, const char* path, const char* interface, const char* member,
                                     std::function<void(sd_bus_message*)> on_signal) {
  if (!impl_ || !impl_->bus) return base::Fail(base::Error("D-Bus connection closed").WithId(kErrClosed));
  impl_->owner.Check();
  auto match = std::make_unique<Impl::Match>();
  match->on_message = std::move(on_signal);
  const int r =
      sd_bus_match_signal(impl_->bus, &match->slot, sender, path, interface, member, OnMatch, &match->on_message);
  if (r < 0) return base::Fail(BusError(std::string("match ") + interface + "." + member, r));
  impl_->matches.push_back(std::move(match));
  return {};
}

base::Result<void> Conn::AddMatch(const char* rule, std::function<void(sd_bus_message*)> on_message) {
  if (!impl_ || !impl_->bus) return base::Fail(base::Error("D-Bus connection closed").WithId(kErrClosed));
  impl_->owner.Check();
  auto match = std::make_unique<Impl::Match>();
  match->on_message = std::move(on_message);
  const int r = sd_bus_add_match(impl_->bus, &match->slot, rule, OnMatch, &match->on_message);
  if (r < 0) return base::Fail(BusError(std::string("match ") + rule, r));
  impl_->matches.push_back(std::move(match));
  return {};
}

base::Result<void> Conn::ProcessUntil(std::stop_token stop) {
  if (!impl_ || !impl_->bus) return base::Fail(base::Error("D-Bus connection closed").WithId(kErrClosed));
  impl_->owner.Check();
  const int wake = impl_->wake.Get();
  Impl* impl = impl_.get();
  std::stop_callback on_stop(stop, [impl] { impl->Wake(); });
  while (!stop.stop_requested()) {
    RunPosted(/*closing=*/false);
    int r;
    do {
      r = sd_bus_process(impl_->bus, nullptr);
    } while (r > 0 && !stop.stop_requested());
    if (r < 0) return base::Fail(BusError("bus connection", r));
    if (stop.stop_requested()) break;
    const int fd = sd_bus_get_fd(impl_->bus);
    const int events = sd_bus_get_events(impl_->bus);
    if (fd < 0 || events < 0) return base::Fail(BusError("bus connection", fd < 0 ? fd : events));
    uint64_t until = 0;
    int wait_ms = -1;
    if (sd_bus_get_timeout(impl_->bus, &until) > 0 && until != UINT64_MAX) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
      wait_ms = until > now ? static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60000)) : 0;
    }
    {
      // Work posted while the bus was being processed is not left waiting
      // for the next message.
      std::lock_guard lock(impl_->post_mu);
      if (!impl_->posted.empty()) wait_ms = 0;
    }
    pollfd p[2] = {{fd, static_cast<short>(events), 0}, {wake, POLLIN, 0}};
    if (poll(p, 2, wait_ms) < 0 && errno != EINTR) return base::Fail(base::Error::FromSyscall("poll", errno));
    if (p[1].revents & POLLIN) {
      uint64_t v;
      static_cast<void>(!read(wake, &v, sizeof v));
    }
  }
  return {};
}

base::Result<uint32_t> Reply::ReadU32() {
  uint32_t v = 0;
  if (int r = sd_bus_message_read_basic(m_, 'u', &v); r <= 0) return base::Fail(BusError("reply", r ? r : -EBADMSG));
  return v;
}

base::Result<bool> Reply::ReadBool() {
  int v = 0;
  if (int r = sd_bus_message_read_basic(m_, 'b', &v); r <= 0) return base::Fail(BusError("reply", r ? r : -EBADMSG));
  return v != 0;
}

base::Result<std::string> Reply::ReadString() {
  const char* v = nullptr;
  if (int r = sd_bus_message_read_basic(m_, 's', &v); r <= 0) return base::Fail(BusError("reply", r ? r : -EBADMSG));
  return std::string(v ? v : "");
}

std::string Reply::Sender() const {
  const char* s = m_ ? sd_bus_message_get_sender(m_) : nullptr;
  return s ? std::string(s) : std::string();
}

base::Result<base::Fd> Reply::ReadFd() {
  int fd = -1;
  if (int r = sd_bus_message_read_basic(m_, 'h', &fd); r <= 0) return base::Fail(BusError("reply", r ? r : -EBADMSG));
  // The message owns the descriptor it carries.
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return base::Fail(base::Error::FromSyscall("fcntl", errno));
  return base::Fd(copy);
}

}  // namespace platform::dbus
