#include "platform/linux/portal_linux.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "base/queue.h"
#include "base/task.h"
#include "base/thread_checker.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "platform/wayland/wayland_linux.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSignalQueue = 64;
// Responses that matched no waiter, kept a little while for a request whose
// returned path becomes known only after its Response came.
constexpr size_t kEarlyResponses = 16;
constexpr const char* kRequestPrefix = "/org/freedesktop/portal/desktop/request/";

base::Error NoAnswer() { return base::Error(std::string(i18n::T("포털 응답이 없습니다"))); }

PortalResults ToResults(const dbus::Value& v) {
  PortalResults out;
  if (!v.IsMap()) return out;
  for (const dbus::Value& e : v.items) out.emplace(e.items[0].s, e.items[1]);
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

// A request's Response signal: what Portal::Impl hands its waiting caller.
// Outside the anonymous namespace because Portal::Impl, which has linkage,
// holds these.
namespace portal_detail {
struct Response {
  uint32_t code = 0;
  PortalResults results;
};
using Waiter = std::shared_ptr<base::Queue<Response>>;
}  // namespace portal_detail
using portal_detail::Response;
using portal_detail::Waiter;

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
    std::optional<base::Result<std::vector<dbus::Value>>> result;  // Guarded by mu.
    // Runs on the bus task with the reply's values before the caller sees
    // them, so that no later message is handled before it.
    std::function<void(const std::vector<dbus::Value>&)> on_reply;

    void Complete(base::Result<std::vector<dbus::Value>> r) {
      {
        std::lock_guard lock(mu);
        if (result) return;
        result = std::move(r);
      }
      cv.notify_all();
    }
  };

  explicit Impl(dbus::Conn c) : conn(std::move(c)) {}

  // Owned by the bus task once it runs; other threads only Post to it.
  dbus::Conn conn;
  PortalSignalHandler on_signal;
  std::atomic<uint64_t> seq{0};

  base::ThreadChecker bus_thread;    // the bus task
  base::ThreadChecker route_thread;  // the routing task
  std::string owner;                 // Bus task only. The unique name that owns the portal's name.

  std::mutex mu;
  std::map<std::string, Waiter> waiters;               // Guarded by mu.
  std::deque<std::pair<std::string, Response>> early;  // Guarded by mu.

  base::Queue<dbus::Signal> signals{kSignalQueue};
  // Ends the waits of requests; the tasks have the group's own stop.
  std::stop_source stop;
  // The bus task and the routing task. Declared last: they end first.
  base::TaskGroup tasks;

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

  void OnOwnerChanged(sd_bus_message* m) {
    KP_DCHECK_ON_THREAD(bus_thread);
    // The name, its old owner and its new one (empty when the name is gone).
    auto sig = dbus::ReadSignal(m);
    if (!sig || sig->body.size() < 3) return;
    if (sig->body[0].Text() == kPortalService) owner = sig->body[2].Text().value_or("");
  }

  void OnSignal(sd_bus_message* m) {
    KP_DCHECK_ON_THREAD(bus_thread);
    const char* s = sd_bus_message_get_sender(m);
    const std::string sender = s ? s : "";
    if (sender.empty() || sender != owner) {
      WlLog("signal from %s ignored: not the portal", sender);
      return;
    }
    auto sig = dbus::ReadSignal(m);
    if (!sig) return;
    if (sig->Name() == "org.freedesktop.portal.Request.Response" && sig->body.size() >= 2) {
      Response resp;
      resp.code = sig->body[0].U32().value_or(0);
      resp.results = ToResults(sig->body[1]);
      Deliver(sig->path, std::move(resp));
      return;
    }
    signals.TrySend(std::move(*sig));
  }

  void BusLoop(std::stop_token stop_token) {
    conn.Adopt();
    bus_thread.Attach();
    if (auto ended = conn.ProcessUntil(stop_token); !ended) WlLog("portal bus: %v", ended.error().Text());
    // No call completes any more: those in flight, and those posted before
    // the close, end with the portal's silence.
    conn.Close();
    signals.Close();
  }

  void RouteLoop(std::stop_token stop_token) {
    route_thread.Attach();
    for (;;) {
      std::optional<dbus::Signal> sig = signals.Recv(stop_token);
      if (!sig) return;
      if (on_signal) on_signal(*sig);
    }
  }

  // Sends a call from the bus task and waits for its completion.
  base::Result<std::vector<dbus::Value>> CallAndWait(std::string destination, std::string path, std::string iface,
                                                     std::string member, PortalArgs args, std::string token,
                                                     std::chrono::milliseconds timeout,
                                                     std::function<void(const std::vector<dbus::Value>&)> on_reply) {
    auto p = std::make_shared<Pending>();
    p->on_reply = std::move(on_reply);
    const bool to_portal = destination == kPortalService;
    const bool posted =
        conn.Post([this, p, destination, path, iface, member, args, token, timeout, to_portal](dbus::Conn& c) {
          KP_DCHECK_ON_THREAD(bus_thread);
          const dbus::Method m{destination.c_str(), path.c_str(), iface.c_str(), member.c_str()};
          auto sent = c.CallAsync(
              m, timeout, [&](sd_bus_message* msg) { return args ? args(msg, token) : 0; },
              [this, p, to_portal](base::Result<dbus::Reply> reply) {
                if (!reply) {
                  p->Complete(base::Fail(reply.error().Is(dbus::kErrClosed) ? NoAnswer() : reply.error()));
                  return;
                }
                if (to_portal) {
                  if (std::string sender = reply->Sender(); !sender.empty()) owner = std::move(sender);
                }
                auto values = reply->ReadValues();
                if (!values) {
                  p->Complete(base::Fail(values.error()));
                  return;
                }
                if (p->on_reply) p->on_reply(*values);
                p->Complete(std::move(*values));
              });
          if (!sent) p->Complete(base::Fail(sent.error()));
        });
    if (!posted) return base::Fail(NoAnswer());
    std::unique_lock lock(p->mu);
    // sd-bus ends the call with a time-out error of its own, and the bus
    // task's close ends every call in flight, so this wait always ends.
    p->cv.wait(lock, [&] { return p->result.has_value(); });
    return std::move(*p->result);
  }
};

// --- Portal ---

Portal::Portal(std::unique_ptr<Impl> impl, std::string sender) : impl_(std::move(impl)), sender_(std::move(sender)) {}

Portal::~Portal() {
  // The routing task cannot join itself: a handler may close its portal, but
  // someone else must drop it.
  KP_DCHECK(!impl_ || !impl_->route_thread.Attached() || !impl_->route_thread.IsCurrent());
  Close();
}

base::Result<std::unique_ptr<Portal>> Portal::Open(PortalSignalHandler on_signal) {
  auto conn = dbus::Conn::Open(dbus::BusKind::kSession);
  if (!conn) return base::Fail(i18n::Errf("세션 D-Bus에 연결하지 못했습니다: %w", conn.error()));
  auto impl = std::make_unique<Impl>(std::move(*conn));
  impl->on_signal = std::move(on_signal);
  auto unique = impl->conn.UniqueName();
  if (!unique) return base::Fail(base::Error(std::string(i18n::T("D-Bus 이름을 받지 못했습니다"))));
  std::string sender = *unique;
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }

  Impl* raw = impl.get();
  for (const char* rule : {
           "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
           "type='signal',interface='org.freedesktop.portal.InputCapture'",
           "type='signal',interface='org.freedesktop.portal.Session',member='Closed'",
       }) {
    TRY(raw->conn.AddMatch(rule, [raw](sd_bus_message* m) { raw->OnSignal(m); }));
  }
  TRY(
      raw->conn.AddMatch("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'",
                         [raw](sd_bus_message* m) { raw->OnOwnerChanged(m); }));
  // The portal may not be running yet (it starts on the first call); the
  // owner then comes with the first reply or the owner change.
  if (auto owner = raw->conn.NameOwner(std::string(kPortalService).c_str())) raw->owner = *owner;

  if (auto started = raw->tasks.Go("portal-bus", [raw](std::stop_token st) { raw->BusLoop(st); }); !started) {
    return base::Fail(base::Errorf("portal task: %w", started.error()));
  }
  if (auto started = raw->tasks.Go("portal-route", [raw](std::stop_token st) { raw->RouteLoop(st); }); !started) {
    raw->tasks.Stop();
    raw->tasks.Join();
    return base::Fail(base::Errorf("portal task: %w", started.error()));
  }
  return std::unique_ptr<Portal>(new Portal(std::move(impl), std::move(sender)));
}

void Portal::Cancel() {
  if (!impl_) return;
  impl_->stop.request_stop();
  impl_->tasks.Stop();
}

void Portal::Close() {
  if (!impl_ || closed_.exchange(true)) return;
  Cancel();
  // From the handler, this waits for the bus task only; the routing task
  // ends when the handler returns and is joined when the portal goes.
  impl_->tasks.Join();
}

std::string Portal::Token() {
  return "kestrelpass" + std::to_string(getpid()) + "_" + std::to_string(impl_->seq.fetch_add(1) + 1);
}

base::Result<std::vector<dbus::Value>> Portal::Call(std::string_view interface, std::string_view member,
                                                    PortalArgs args, std::chrono::milliseconds timeout,
                                                    std::string_view path) {
  if (!impl_ || closed_) return base::Fail(NoAnswer());
  return impl_->CallAndWait(std::string(kPortalService), std::string(path.empty() ? kPortalPath : path),
                            std::string(interface), std::string(member), std::move(args), "", timeout, nullptr);
}

base::Result<PortalResults> Portal::Request(std::chrono::milliseconds timeout, std::string_view interface,
                                            std::string_view member, PortalArgs args) {
  if (!impl_ || closed_) return base::Fail(NoAnswer());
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
                                 [impl, expected, q, &returned](const std::vector<dbus::Value>& values) {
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
    return base::Fail(NoAnswer());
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
