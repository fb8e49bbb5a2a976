#include "platform/portal_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/queue.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "platform/wayland_linux.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSignalQueue = 64;
// Responses that matched no waiter, kept a little while for a request whose
// returned path becomes known only after its Response came.
constexpr size_t kEarlyResponses = 16;
constexpr int kMaxDepth = 32;
constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/";

base::Error BusFailure(std::string_view what, int r) {
  return base::Error::Wrap(std::string(what) + ": " + std::strerror(-r), base::Error::FromSyscall("sd-bus", -r));
}

int ReadOne(sd_bus_message* m, PortalValue& out, int depth);

// Reads the values up to the end of the current container.
int ReadAll(sd_bus_message* m, std::vector<PortalValue>& out, int depth) {
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) return r;
    PortalValue v;
    r = ReadOne(m, v, depth);
    if (r < 0) return r;
    out.push_back(std::move(v));
  }
}

int ReadOne(sd_bus_message* m, PortalValue& out, int depth) {
  if (depth > kMaxDepth) return -EBADMSG;
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  if (type == 'a' || type == 'r' || type == 'e' || type == 'v') {
    r = sd_bus_message_enter_container(m, type, contents);
    if (r < 0) return r;
    std::vector<PortalValue> items;
    r = ReadAll(m, items, depth + 1);
    if (r < 0) return r;
    r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    if (type == 'v') {
      if (items.size() != 1) return -EBADMSG;
      out = std::move(items[0]);
    } else {
      out.type = type;
      out.items = std::move(items);
    }
    return 1;
  }
  out.type = type;
  switch (type) {
    case 'y': {
      uint8_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.u = x;
      break;
    }
    case 'b': {
      int x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.u = x != 0;
      break;
    }
    case 'n': {
      int16_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.i = x;
      break;
    }
    case 'q': {
      uint16_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.u = x;
      break;
    }
    case 'i': {
      int32_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.i = x;
      break;
    }
    case 'u': {
      uint32_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.u = x;
      break;
    }
    case 'x': {
      int64_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.i = x;
      break;
    }
    case 't': {
      uint64_t x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.u = x;
      break;
    }
    case 'd': {
      double x;
      r = sd_bus_message_read_basic(m, type, &x);
      out.d = x;
      break;
    }
    case 's':
    case 'o':
    case 'g': {
      const char* x = nullptr;
      r = sd_bus_message_read_basic(m, type, &x);
      if (r >= 0 && x) out.s = x;
      break;
    }
    case 'h': {
      int x = -1;
      r = sd_bus_message_read_basic(m, type, &x);
      if (r >= 0) {
        const int copy = fcntl(x, F_DUPFD_CLOEXEC, 3);
        if (copy < 0) return -errno;
        out.fd = std::make_shared<base::Fd>(copy);
      }
      break;
    }
    default:
      return -EBADMSG;
  }
  return r < 0 ? r : 1;
}

struct Response {
  uint32_t code = 0;
  PortalResults results;
};

using Waiter = std::shared_ptr<base::Queue<Response>>;

PortalResults ToResults(const PortalValue& v) {
  PortalResults out;
  if (!v.IsMap()) return out;
  for (const PortalValue& e : v.items) out.emplace(e.items[0].s, e.items[1]);
  return out;
}

// The results for a debug line. A restore token is a standing permission to
// inject input, so it never leaves the process.
std::string ShowResults(const PortalResults& results) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : results) {
    if (!first) out += " ";
    first = false;
    out += key + ":" + (key == "restore_token" ? std::string("<hidden>") : value.Show());
  }
  return out + "]";
}

}  // namespace

// --- PortalValue ---

std::optional<uint32_t> PortalValue::U32() const {
  if (type == 'u') return static_cast<uint32_t>(u);
  return std::nullopt;
}
std::optional<int32_t> PortalValue::I32() const {
  if (type == 'i') return static_cast<int32_t>(i);
  return std::nullopt;
}
std::optional<double> PortalValue::F64() const {
  if (type == 'd') return d;
  return std::nullopt;
}
std::optional<std::string> PortalValue::Text() const {
  if (type == 's' || type == 'o') return s;
  return std::nullopt;
}
bool PortalValue::IsMap() const {
  if (type != 'a') return false;
  for (const PortalValue& e : items) {
    if (e.type != 'e' || e.items.size() != 2 || e.items[0].type != 's') return false;
  }
  return true;
}
const PortalValue* PortalValue::At(std::string_view key) const {
  if (!IsMap()) return nullptr;
  for (const PortalValue& e : items) {
    if (e.items[0].s == key) return &e.items[1];
  }
  return nullptr;
}
std::string PortalValue::Show() const {
  switch (type) {
    case 'y':
    case 'q':
    case 'u':
    case 't':
      return std::to_string(u);
    case 'b':
      return u ? "true" : "false";
    case 'n':
    case 'i':
    case 'x':
      return std::to_string(i);
    case 'd':
      return base::Sprintf("%v", d);
    case 's':
    case 'o':
    case 'g':
      return s;
    case 'h':
      return "fd";
    case 'a':
    case 'r':
    case 'e': {
      std::string out = type == 'a' ? "[" : "{";
      for (size_t k = 0; k < items.size(); ++k) out += (k ? " " : "") + items[k].Show();
      return out + (type == 'a' ? "]" : "}");
    }
    default:
      return "<none>";
  }
}

// --- helpers ---

base::Error ErrPortalDenied() { return base::Error(kErrPortalDenied, std::string(i18n::T("허락하지 않았습니다"))); }

bool PortalDenied(const std::optional<base::Error>& err) {
  if (!err) return false;
  if (err->Is(kErrPortalDenied)) return true;
  const std::string denied(i18n::T("허락하지 않았습니다"));
  for (const base::Error* e = &*err; e != nullptr; e = e->Cause()) {
    if (e->Text().find(denied) != std::string::npos) return true;
  }
  return false;
}

bool WlDebugOn() {
  const char* v = std::getenv("KESTRELPASS_WL_DEBUG");
  return v != nullptr && std::string_view(v) == "1";
}

void WlLogLine(const std::string& line) {
  const std::string out = "[wayland] " + line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
}

// --- Portal::Impl ---

struct Portal::Impl {
  // One method call in flight; completed on the bus task, waited for by the
  // caller.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<base::Result<std::vector<PortalValue>>> result;  // Guarded by mu.
    sd_bus_slot* slot = nullptr;                                   // Bus task only.
    Impl* impl = nullptr;
    bool to_portal = false;
    // Runs on the bus task with the reply's values before the caller sees
    // them, so that no later message is handled before it.
    std::function<void(const std::vector<PortalValue>&)> on_reply;

    void Complete(base::Result<std::vector<PortalValue>> r) {
      {
        std::lock_guard lock(mu);
        if (result) return;
        result = std::move(r);
      }
      cv.notify_all();
    }
  };

  sd_bus* bus = nullptr;  // Bus task only, once started.
  base::Fd wake;
  PortalSignalHandler on_signal;
  std::string sender;
  std::atomic<uint64_t> seq{0};

  std::mutex work_mu;
  std::deque<std::function<void()>> work;  // Guarded by work_mu.
  bool closed = false;                     // Guarded by work_mu.

  // Bus task only.
  std::string owner;  // the unique name that owns the portal's name
  std::map<Pending*, std::shared_ptr<Pending>> pending;

  std::mutex mu;
  std::map<std::string, Waiter> waiters;               // Guarded by mu.
  std::deque<std::pair<std::string, Response>> early;  // Guarded by mu.

  base::Queue<PortalSignal> signals{kSignalQueue};
  std::stop_source stop;
  std::jthread bus_task;
  std::jthread route_task;

  ~Impl() {
    if (bus) sd_bus_flush_close_unref(bus);
  }

  bool Post(std::function<void()> fn) {
    {
      std::lock_guard lock(work_mu);
      if (closed) return false;
      work.push_back(std::move(fn));
    }
    const uint64_t one = 1;
    static_cast<void>(!write(wake.Get(), &one, sizeof one));
    return true;
  }

  void Deliver(const std::string& path, Response resp) {
    std::lock_guard lock(mu);
    auto it = waiters.find(path);
    if (it != waiters.end()) {
      it->second->TrySend(std::move(resp));
      waiters.erase(it);
      return;
    }
    early.emplace_back(path, std::move(resp));
    if (early.size() > kEarlyResponses) early.pop_front();
  }

  // The request's answer comes on `path` instead of `expected`.
  void MoveWaiter(const std::string& expected, const std::string& path, const Waiter& q) {
    std::lock_guard lock(mu);
    auto it = waiters.find(expected);
    if (it == waiters.end() || it->second != q) return;  // already answered
    waiters.erase(it);
    for (auto e = early.begin(); e != early.end(); ++e) {
      if (e->first == path) {
        q->TrySend(std::move(e->second));
        early.erase(e);
        return;
      }
    }
    waiters[path] = q;
  }

  void DropWaiter(const Waiter& q) {
    std::lock_guard lock(mu);
    std::erase_if(waiters, [&](const auto& kv) { return kv.second == q; });
  }

  static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* p = static_cast<Pending*>(userdata);
    Impl* self = p->impl;
    auto it = self->pending.find(p);
    if (it == self->pending.end()) return 0;
    std::shared_ptr<Pending> keep = std::move(it->second);
    self->pending.erase(it);
    sd_bus_slot_unref(std::exchange(keep->slot, nullptr));
    if (sd_bus_message_is_method_error(m, nullptr)) {
      const sd_bus_error* e = sd_bus_message_get_error(m);
      std::string text = e && e->name ? e->name : "error";
      if (e && e->message) text += ": " + std::string(e->message);
      keep->Complete(base::Fail(base::Error(std::move(text))));
      return 0;
    }
    if (keep->to_portal) {
      if (const char* s = sd_bus_message_get_sender(m)) self->owner = s;
    }
    std::vector<PortalValue> values;
    if (int r = ReadAll(m, values, 0); r < 0) {
      keep->Complete(base::Fail(BusFailure("reply", r)));
      return 0;
    }
    if (keep->on_reply) keep->on_reply(values);
    keep->Complete(std::move(values));
    return 0;
  }

  static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (name && std::string_view(name) == kPortalService) self->owner = new_owner ? new_owner : "";
    return 0;
  }

  static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Impl*>(userdata);
    PortalSignal sig;
    const char* s = sd_bus_message_get_sender(m);
    sig.sender = s ? s : "";
    if (sig.sender.empty() || sig.sender != self->owner) {
      WlLog("signal from %s ignored: not the portal", sig.sender);
      return 0;
    }
    if (const char* x = sd_bus_message_get_path(m)) sig.path = x;
    if (const char* x = sd_bus_message_get_interface(m)) sig.interface = x;
    if (const char* x = sd_bus_message_get_member(m)) sig.member = x;
    if (ReadAll(m, sig.body, 0) < 0) return 0;
    if (sig.Name() == "org.freedesktop.portal.Request.Response" && sig.body.size() >= 2) {
      Response resp;
      resp.code = sig.body[0].U32().value_or(0);
      resp.results = ToResults(sig.body[1]);
      self->Deliver(sig.path, std::move(resp));
      return 0;
    }
    self->signals.TrySend(std::move(sig));
    return 0;
  }

  void BusLoop(std::stop_token stop_token) {
    while (!stop_token.stop_requested()) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(work_mu);
        todo.swap(work);
      }
      for (auto& fn : todo) fn();
      int r;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) break;
      if (stop_token.stop_requested()) break;
      uint64_t until = 0;
      int wait_ms = -1;
      if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t now = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
        wait_ms = until <= now ? 0 : static_cast<int>(std::min<uint64_t>((until - now + 999) / 1000, 60000));
      }
      {
        std::lock_guard lock(work_mu);
        if (!work.empty()) wait_ms = 0;
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake.Get(), POLLIN, 0}};
      if (poll(fds, 2, wait_ms) < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        static_cast<void>(!read(wake.Get(), &v, sizeof v));
      }
    }
    // No call completes any more. Work posted before the close still sends
    // its call, so that it is failed with the others in flight below.
    std::deque<std::function<void()>> late;
    {
      std::lock_guard lock(work_mu);
      closed = true;
      late.swap(work);
    }
    for (auto& fn : late) fn();
    for (auto& [raw, p] : pending) {
      sd_bus_slot_unref(std::exchange(p->slot, nullptr));
      p->Complete(base::Fail(base::Error(std::string(i18n::T("포털 응답이 없습니다")))));
    }
    pending.clear();
    signals.Close();
    sd_bus_flush_close_unref(std::exchange(bus, nullptr));
  }

  void RouteLoop(std::stop_token stop_token) {
    for (;;) {
      std::optional<PortalSignal> sig = signals.Recv(stop_token);
      if (!sig) return;
      if (on_signal) on_signal(*sig);
    }
  }

  // Sends a call from the bus task and waits for its completion.
  base::Result<std::vector<PortalValue>> CallAndWait(std::string destination, std::string path, std::string iface,
                                                     std::string member, PortalArgs args, std::string token,
                                                     std::chrono::milliseconds timeout,
                                                     std::function<void(const std::vector<PortalValue>&)> on_reply) {
    auto p = std::make_shared<Pending>();
    p->impl = this;
    p->on_reply = std::move(on_reply);
    p->to_portal = destination == kPortalService;
    const uint64_t usec = static_cast<uint64_t>(std::max<int64_t>(timeout.count(), 1)) * 1000;
    const bool posted = Post([this, p, destination, path, iface, member, args, token, usec] {
      sd_bus_message* m = nullptr;
      int r = sd_bus_message_new_method_call(bus, &m, destination.c_str(), path.c_str(), iface.c_str(), member.c_str());
      if (r >= 0 && args) r = args(m, token);
      if (r >= 0) r = sd_bus_call_async(bus, &p->slot, m, OnReply, p.get(), usec);
      sd_bus_message_unref(m);
      if (r < 0) {
        p->Complete(base::Fail(BusFailure(iface + "." + member, r)));
        return;
      }
      pending[p.get()] = p;
    });
    if (!posted) return base::Fail(base::Error(std::string(i18n::T("포털 응답이 없습니다"))));
    std::unique_lock lock(p->mu);
    // sd-bus ends the call with a time-out error of its own; this wait is a
    // backstop in case the bus task is gone.
    p->cv.wait(lock, [&] { return p->result.has_value(); });
    return std::move(*p->result);
  }
};

// --- Portal ---

Portal::Portal(std::shared_ptr<Impl> impl, std::string sender) : impl_(std::move(impl)), sender_(std::move(sender)) {}

Portal::~Portal() { Close(); }

base::Result<std::unique_ptr<Portal>> Portal::Open(PortalSignalHandler on_signal) {
  sd_bus* bus = nullptr;
  if (int r = sd_bus_open_user(&bus); r < 0) {
    return base::Fail(i18n::Errf("세션 D-Bus에 연결하지 못했습니다: %w", BusFailure("session bus", r)));
  }
  auto impl = std::make_shared<Impl>();
  impl->bus = bus;
  impl->on_signal = std::move(on_signal);
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr || *unique == '\0') {
    return base::Fail(base::Error(std::string(i18n::T("D-Bus 이름을 받지 못했습니다"))));
  }
  std::string sender(unique);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  impl->sender = sender;
  impl->wake = base::Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake.Valid()) return base::Fail(base::Error::FromSyscall("eventfd", errno));

  for (const char* rule : {
           "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
           "type='signal',interface='org.freedesktop.portal.InputCapture'",
           "type='signal',interface='org.freedesktop.portal.Session',member='Closed'",
       }) {
    if (int r = sd_bus_add_match(bus, nullptr, rule, Impl::OnSignal, impl.get()); r < 0) {
      return base::Fail(BusFailure("add match", r));
    }
  }
  if (int r = sd_bus_add_match(bus, nullptr,
                               "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'",
                               Impl::OnOwnerChanged, impl.get());
      r < 0) {
    return base::Fail(BusFailure("add match", r));
  }
  // The portal may not be running yet (it starts on the first call); the
  // owner then comes with the first reply or the owner change.
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         nullptr, &reply, "s", std::string(kPortalService).c_str()) >= 0) {
    const char* owner = nullptr;
    if (sd_bus_message_read(reply, "s", &owner) >= 0 && owner) impl->owner = owner;
  }
  sd_bus_message_unref(reply);

  Impl* raw = impl.get();
  try {
    impl->bus_task = std::jthread([raw](std::stop_token st) { raw->BusLoop(st); });
    // The routing task keeps the state alive: a signal handler that closes
    // its own portal returns into it.
    impl->route_task = std::jthread([keep = impl](std::stop_token st) { keep->RouteLoop(st); });
  } catch (const std::system_error& e) {
    if (impl->bus_task.joinable()) {
      impl->bus_task.request_stop();
      impl->Post([] {});
      impl->bus_task.join();
    }
    return base::Fail(base::Error(std::string("portal task: ") + e.what()));
  }
  return std::unique_ptr<Portal>(new Portal(std::move(impl), std::move(sender)));
}

void Portal::Cancel() {
  if (!impl_) return;
  impl_->bus_task.request_stop();
  impl_->stop.request_stop();
  const uint64_t one = 1;
  static_cast<void>(!write(impl_->wake.Get(), &one, sizeof one));
}

void Portal::Close() {
  if (!impl_ || closed_.exchange(true)) return;
  Impl* impl = impl_.get();
  Cancel();
  if (impl->bus_task.joinable()) impl->bus_task.join();
  impl->signals.Close();
  impl->route_task.request_stop();
  if (impl->route_task.joinable()) {
    if (impl->route_task.get_id() == std::this_thread::get_id()) {
      impl->route_task.detach();  // The handler closed its own portal; the task ends on return.
    } else {
      impl->route_task.join();
    }
  }
}

std::string Portal::Token() {
  return "kestrelpass" + std::to_string(getpid()) + "_" + std::to_string(impl_->seq.fetch_add(1) + 1);
}

base::Result<std::vector<PortalValue>> Portal::Call(std::string_view interface, std::string_view member,
                                                    PortalArgs args, std::chrono::milliseconds timeout,
                                                    std::string_view path) {
  if (!impl_ || closed_) return base::Fail(base::Error(std::string(i18n::T("포털 응답이 없습니다"))));
  return impl_->CallAndWait(std::string(kPortalService), std::string(path.empty() ? kPortalPath : path),
                            std::string(interface), std::string(member), std::move(args), "", timeout, nullptr);
}

base::Result<PortalResults> Portal::Request(std::chrono::milliseconds timeout, std::string_view interface,
                                            std::string_view member, PortalArgs args) {
  if (!impl_ || closed_) return base::Fail(base::Error(std::string(i18n::T("포털 응답이 없습니다"))));
  const auto deadline = Clock::now() + timeout;
  const std::string token = Token();
  const std::string expected = kRequestPrefix + sender_ + "/" + token;
  auto q = std::make_shared<base::Queue<Response>>(1);
  {
    std::lock_guard lock(impl_->mu);
    impl_->waiters[expected] = q;
  }
  Impl* impl = impl_.get();
  std::string returned;
  auto reply = impl->CallAndWait(std::string(kPortalService), std::string(kPortalPath), std::string(interface),
                                 std::string(member), std::move(args), token, timeout,
                                 [impl, expected, q, &returned](const std::vector<PortalValue>& values) {
                                   // On the bus task, before any later message: a Response that follows
                                   // the reply finds the waiter at the path the portal chose.
                                   if (values.empty() || values[0].type != 'o') return;
                                   returned = values[0].s;
                                   if (returned != expected) impl->MoveWaiter(expected, returned, q);
                                 });
  if (reply && (reply->empty() || (*reply)[0].type != 'o')) {
    reply = base::Fail(base::Error(std::string(interface) + "." + std::string(member) + ": no request path"));
  }
  WlLog("포털 요청 %s → %s %v", token, returned, reply ? std::string("<nil>") : reply.error().Text());
  if (!reply) {
    impl->DropWaiter(q);
    return base::Fail(reply.error());
  }
  std::optional<Response> resp = q->Recv(impl->stop.get_token(), deadline);
  if (!resp) {
    impl->DropWaiter(q);
    return base::Fail(base::Error(std::string(i18n::T("포털 응답이 없습니다"))));
  }
  WlLog("포털 응답 %d %v", resp->code, ShowResults(resp->results));
  if (resp->code == 0) return std::move(resp->results);
  if (resp->code == 1) return base::Fail(ErrPortalDenied());
  return base::Fail(base::Error(std::string(i18n::T("포털 요청이 실패했습니다"))));
}

uint32_t Portal::Version(std::string_view interface) {
  const std::string iface(interface);
  auto reply = Call(
      "org.freedesktop.DBus.Properties", "Get",
      [iface](sd_bus_message* m, const std::string&) {
        return sd_bus_message_append(m, "ss", iface.c_str(), "version");
      },
      kPortalShortTimeout);
  if (!reply || reply->size() != 1) return 0;
  return (*reply)[0].U32().value_or(0);
}

base::Result<base::Fd> Portal::ConnectEis(std::string_view interface, const std::string& session) {
  auto reply = TRY(Call(
      interface, "ConnectToEIS",
      [session](sd_bus_message* m, const std::string&) {
        return sd_bus_message_append(m, "oa{sv}", session.c_str(), 0);
      },
      kPortalStepTimeout));
  if (reply.empty() || reply[0].type != 'h' || !reply[0].fd) {
    return base::Fail(base::Error("ConnectToEIS: the reply holds no descriptor"));
  }
  base::Fd fd = std::move(*reply[0].fd);
  int domain = 0, type = 0;
  socklen_t len = sizeof domain;
  const bool unix_socket = getsockopt(fd.Get(), SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_UNIX;
  len = sizeof type;
  const bool stream = getsockopt(fd.Get(), SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
  if (!unix_socket || !stream)
    return base::Fail(base::Error(std::string(i18n::T("EIS 연결이 유닉스 소켓이 아닙니다"))));
  return fd;
}

}  // namespace platform
