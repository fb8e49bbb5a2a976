#include "platform/wayland/capture_linux.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "base/task.h"
#include "base/thread_checker.h"
#include "base/try.h"
#include "ei/client.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"
#include "platform/edge_source.h"
#include "platform/linux/portal_linux.h"

namespace platform {
namespace {

using Steady = std::chrono::steady_clock;

base::Clock& ClockOf(const WlCaptureOptions& o) { return o.clock ? *o.clock : base::RealClock(); }

input::Key KeyOf(std::uint32_t usage) {
  input::Key k;
  k.usage = usage;
  return k;
}

std::optional<input::Button> ButtonOf(std::uint32_t code) {
  switch (code) {
    case 272:
      return input::Button::Left;
    case 273:
      return input::Button::Right;
    case 274:
      return input::Button::Middle;
    case 275:
      return input::Button::X1;
    case 276:
      return input::Button::X2;
    default:
      return std::nullopt;
  }
}

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

class WlCapture final : public input::Capture {
 public:
  WlCapture(std::shared_ptr<WaylandState> state, WlCaptureOptions options)
      : state_(std::move(state)), opts_(options), clock_(ClockOf(opts_)) {}

  // input::Capture
  base::Result<void> Run(input::Handler& handler, std::stop_token stop) override;
  void Grab(std::int32_t x, std::int32_t y) override { Switch(true, x, y); }
  void Release() override { Switch(false, 0, 0); }
  void Warp(std::int32_t x, std::int32_t y) override;
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()> source) override { edges_.Set(std::move(source)); }

 private:
  void Switch(bool on, std::int32_t x, std::int32_t y);
  void Spawn(const char* name, std::function<void(std::stop_token)> fn);
  void GiveBack(std::optional<geom::Point> at);
  void End();
  void EndSession(bool live);
  [[nodiscard]] base::Result<void> SendBarriers(Portal& p, const std::string& session, bool force);
  [[nodiscard]] base::Result<void> UpdateZones(Portal& p, const std::string& session);
  void Reenable(const std::shared_ptr<Portal>& p, const std::string& session);
  void OnActivated(const dbus::Value& options, input::Handler* h);
  void OnSignal(const dbus::Signal& sig);
  void OnEvent(const ei::Event& ev);
  [[nodiscard]] base::Result<void> Session(const std::shared_ptr<Portal>& p, std::stop_token stop);

  const std::shared_ptr<WaylandState> state_;
  const WlCaptureOptions opts_;
  base::Clock& clock_;
  EdgeSource edges_;
  base::ThreadChecker run_thread_;  // Run's thread: the session loop

  std::mutex mu_;
  // All guarded by mu_.
  std::shared_ptr<Portal> p_;
  std::string session_;
  std::uint32_t activation_ = 0;
  bool active_ = false;
  bool captured_ = false;
  std::uint64_t capture_ons_ = 0;  // counts Capture on, to tell whether one came during an activation
  std::int32_t park_x_ = 0, park_y_ = 0;
  double fx_ = 0, fy_ = 0, sx_ = 0, sy_ = 0;
  std::shared_ptr<std::stop_source> release_;             // the pending delayed release
  int releasing_ = 0;                                     // Release calls under way; see released_
  std::optional<std::vector<geom::Segment>> edges_sent_;  // last sent; none: send at the next tick
  // The edge source's segments when the zones were last read. Until the
  // source answers anything else, they come from the desktop the Controller
  // knew before (it learns the new one at its next monitor check), and are
  // fitted to the new zones before they are sent.
  std::optional<std::vector<geom::Segment>> stale_edges_;
  input::Handler* h_ = nullptr;
  std::shared_ptr<KeyRepeat> rep_;
  std::set<std::uint32_t> keys_down_;
  std::shared_ptr<std::stop_source> session_stop_;
  base::TaskGroup* tasks_ = nullptr;  // short tasks of the running capture
  // Backing off the re-enabling after Disabled.
  base::Duration reenable_wait_{0};
  base::TimePoint last_reenable_{};
  std::condition_variable released_;  // bound to mu_: releasing_ went down
};

// Starts a short task of the running capture; nothing when none runs.
void WlCapture::Spawn(const char* name, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (tasks_) static_cast<void>(tasks_->Go(name, std::move(fn)));
}

// Gives the capture back to the compositor; with a point, the pointer
// reappears at that pixel's centre.
void WlCapture::GiveBack(std::optional<geom::Point> at) {
  std::shared_ptr<Portal> p;
  std::string session;
  std::uint32_t activation;
  {
    std::lock_guard lock(mu_);
    p = p_;
    session = session_;
    activation = activation_;
    const bool was_active = active_;
    active_ = false;
    if (release_) release_->request_stop();
    release_.reset();
    if (!p || session.empty() || !was_active) return;
    ++releasing_;
  }
  std::optional<std::pair<double, double>> pos;
  if (at) {
    const geom::Point off = state_->zones.Offset();
    pos = std::pair{static_cast<double>(off.x) + at->x + 0.5, static_cast<double>(off.y) + at->y + 0.5};
  }
  WlLog("release %d %v", activation, pos ? base::Sprintf("%v,%v", pos->first, pos->second) : std::string("-"));
  auto release = [this, p, session, activation, pos](std::stop_token) {
    static_cast<void>(p->Call(kInputCapture, "Release", [&](sd_bus_message* m, const std::string&) {
      if (pos) {
        return sd_bus_message_append(m, "oa{sv}", session.c_str(), 2, "activation_id", "u", activation,
                                     "cursor_position", "(dd)", pos->first, pos->second);
      }
      return sd_bus_message_append(m, "oa{sv}", session.c_str(), 1, "activation_id", "u", activation);
    }));
    std::lock_guard lock(mu_);
    --releasing_;
    released_.notify_all();
  };
  std::lock_guard lock(mu_);
  // The tasks of the run are joined before Run returns, so `this` outlives
  // the call.
  if (!tasks_ || !tasks_->Go("wl-release", std::move(release))) {
    --releasing_;
    released_.notify_all();
  }
}

// An active capture ended (the compositor's signal, or the end of the
// session): control returns home.
void WlCapture::End() {
  input::Handler* h;
  std::shared_ptr<KeyRepeat> rep;
  {
    std::lock_guard lock(mu_);
    if (!captured_) return;
    h = h_;
    rep = rep_;
  }
  if (rep) rep->StopAll();
  if (h) h->ReturnHome();
}

// The session ends, whatever ended it (the EI connection closed, the
// compositor closed it, a stop, a failed step). The compositor takes the
// pointer back with the session, so while the Controller has control it
// comes home first, as on Deactivated: the peer gets its leave and the next
// activation is a fresh entry. While the session is `live` (its EI
// connection open and the compositor's session not closed), the Release of
// its active capture reaches the compositor before the session is closed.
// Otherwise the compositor has ended the capture itself, and nothing is
// released: there is no active capture left, and the session may be gone.
// Either way no capture of this session is active afterwards. Run's thread.
void WlCapture::EndSession(bool live) {
  KP_DCHECK_ON_THREAD(run_thread_);
  bool captured;
  {
    std::lock_guard lock(mu_);
    if (!live) active_ = false;
    captured = captured_;
  }
  if (captured) {
    WlLog("session ends while captured: control comes home");
    End();
  }
  bool release;
  {
    std::lock_guard lock(mu_);
    // Capture off without a warp waits for one; none comes after this.
    // A handler that did not switch capture off is released here too.
    release = release_ != nullptr || captured_;
    captured_ = false;
  }
  if (release) GiveBack(std::nullopt);
  std::unique_lock lock(mu_);
  active_ = false;
  released_.wait_for(lock, kPortalShortTimeout, [&] { return releasing_ == 0; });
}

// Reads the zones of the session; the edge source's segments of this
// moment are marked as made from the desktop before them.
base::Result<void> WlCapture::UpdateZones(Portal& p, const std::string& session) {
  TRY(state_->zones.Update(p, session));
  std::vector<geom::Segment> segs = edges_.Segments();
  std::lock_guard lock(mu_);
  stale_edges_ = std::move(segs);
  return {};
}

base::Result<void> WlCapture::SendBarriers(Portal& p, const std::string& session, bool force) {
  const std::vector<geom::Segment> source = edges_.Segments();
  std::vector<geom::Segment> segs = source;
  bool stale;
  {
    std::lock_guard lock(mu_);
    if (stale_edges_ && *stale_edges_ != segs) stale_edges_.reset();
    stale = stale_edges_.has_value();
  }
  if (stale) segs = WlFitSegments(segs, state_->zones.Desktop());
  {
    std::lock_guard lock(mu_);
    if (!force && edges_sent_ && *edges_sent_ == segs) return {};
    edges_sent_ = segs;
  }
  const geom::Point off = state_->zones.Offset();
  const std::uint32_t zone_set = state_->zones.ZoneSet();
  const auto positions = WlBarrierPositions(segs, off.x, off.y);
  auto sent = p.Request(
      kPortalShortTimeout, kInputCapture, "SetPointerBarriers", [&](sd_bus_message* m, const std::string& token) {
        int r = sd_bus_message_append(m, "oa{sv}", session.c_str(), 1, "handle_token", "s", token.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "a{sv}");
        for (size_t i = 0; i < positions.size() && r >= 0; ++i) {
          const auto& b = positions[i];
          r = sd_bus_message_append(m, "a{sv}", 2, "barrier_id", "u", static_cast<std::uint32_t>(i + 1), "position",
                                    "(iiii)", b[0], b[1], b[2], b[3]);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_append(m, "u", zone_set);
        return r;
      });
  if (!sent) {
    std::lock_guard lock(mu_);
    edges_sent_.reset();
    return base::Fail(sent.error());
  }
  WlLog("barriers %d", positions.size());
  // A compositor refuses barriers that do not lie on its zones. The source's
  // segments may still come from a desktop the Controller has not replaced
  // yet (it looks again only at its next monitor check, seconds away): they
  // are fitted to the zones and sent again at once, and kept fitted until
  // the source answers anything else. Fitted segments that are refused too
  // are not sent again.
  const dbus::Value* failed = nullptr;
  if (const auto it = sent->find("failed_barriers"); it != sent->end()) failed = &it->second;
  if (failed == nullptr || failed->items.empty()) return {};
  std::vector<geom::Segment> fitted = WlFitSegments(segs, state_->zones.Desktop());
  WlLog("barriers refused: %d of %d", failed->items.size(), positions.size());
  if (fitted == segs) return {};
  {
    std::lock_guard lock(mu_);
    stale_edges_ = source;
  }
  return SendBarriers(p, session, true);
}

[[nodiscard]] base::Result<void> Enable(Portal& p, const std::string& session) {
  auto done = p.Call(kInputCapture, "Enable", [&](sd_bus_message* m, const std::string&) {
    return sd_bus_message_append(m, "oa{sv}", session.c_str(), 0);
  });
  if (!done) return base::Fail(done.error());
  return {};
}

// The compositor disabled the capture; enable it again, waiting longer when
// it keeps doing so, so that a compositor that refuses at once is not asked
// in a tight loop.
void WlCapture::Reenable(const std::shared_ptr<Portal>& p, const std::string& session) {
  base::Duration wait;
  {
    std::lock_guard lock(mu_);
    const base::TimePoint now = clock_.Now();
    const bool soon = last_reenable_ != base::TimePoint{} && now - last_reenable_ < opts_.reenable_most;
    reenable_wait_ =
        soon ? std::min(std::max(reenable_wait_ * 2, opts_.reenable_first), opts_.reenable_most) : base::Duration{0};
    wait = reenable_wait_;
    last_reenable_ = now + wait;
  }
  Spawn("wl-reenable", [this, p, session, wait](std::stop_token stop) {
    if (wait > base::Duration{0} && !clock_.Sleep(stop, wait)) return;
    {
      std::lock_guard lock(mu_);
      if (session_ != session) return;
    }
    if (auto r = Enable(*p, session); !r) WlLog("re-enable: %v", r.error().Text());
  });
}

void WlCapture::OnActivated(const dbus::Value& options, input::Handler* h) {
  std::uint32_t id = 0;
  double x = 0, y = 0;
  if (const dbus::Value* v = options.At("activation_id")) id = v->U32().value_or(0);
  if (const dbus::Value* v = options.At("cursor_position"); v && v->items.size() == 2) {
    x = v->items[0].F64().value_or(0);
    y = v->items[1].F64().value_or(0);
  }
  {
    std::lock_guard lock(mu_);
    activation_ = id;
    active_ = true;
  }
  const geom::Point off = state_->zones.Offset();
  const auto fx = std::isfinite(x) ? std::floor(x) : 0.0;
  const auto fy = std::isfinite(y) ? std::floor(y) : 0.0;
  const geom::Point at = state_->zones.EdgePoint(Clamp32(static_cast<std::int64_t>(std::clamp(fx, -2e9, 2e9)) - off.x),
                                                 Clamp32(static_cast<std::int64_t>(std::clamp(fy, -2e9, 2e9)) - off.y));
  const std::int64_t last = state_->injections.Last();
  const std::int64_t now = base::RealClock().UnixNano();
  if (last != 0 && now - last < std::chrono::duration_cast<std::chrono::nanoseconds>(opts_.echo).count()) {
    GiveBack(at);
    return;
  }
  std::set<std::uint32_t> held;
  std::uint64_t ons_before;
  {
    std::lock_guard lock(mu_);
    held.swap(keys_down_);
    ons_before = capture_ons_;
  }
  for (std::uint32_t usage : held) h->OnKey(KeyOf(usage), false);
  h->OnMouseMove(at.x, at.y);
  // The Controller took control if it switched capture on meanwhile; when it
  // has already switched it off again, that switch made its own release.
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = captured_ || capture_ons_ != ons_before;
  }
  if (!taken) GiveBack(at);
}

void WlCapture::OnSignal(const dbus::Signal& sig) {
  std::string session;
  std::shared_ptr<Portal> p;
  input::Handler* h;
  std::shared_ptr<std::stop_source> session_stop;
  {
    std::lock_guard lock(mu_);
    session = session_;
    p = p_;
    h = h_;
    session_stop = session_stop_;
  }
  if (!p || !h) return;
  if (sig.Name() == "org.freedesktop.portal.Session.Closed") {
    if (session.empty() || sig.path != session) return;
    WlLog("신호 %s %v", sig.member, "");
    {
      std::lock_guard lock(mu_);
      if (session_ == session) session_.clear();
    }
    if (session_stop) session_stop->request_stop();
    End();
    return;
  }
  if (sig.body.size() < 2 || sig.body[0].type != 'o' || session.empty() || sig.body[0].s != session) return;
  const dbus::Value& options = sig.body[1];
  WlLog("신호 %s %v", sig.member, options.Show());
  if (sig.member == "Disabled") {
    {
      std::lock_guard lock(mu_);
      active_ = false;
    }
    End();
    Reenable(p, session);
  } else if (sig.member == "Deactivated") {
    {
      std::lock_guard lock(mu_);
      active_ = false;
    }
    End();
  } else if (sig.member == "ZonesChanged") {
    Spawn("wl-zones", [this, p, session](std::stop_token) {
      if (UpdateZones(*p, session)) static_cast<void>(SendBarriers(*p, session, true));
    });
  } else if (sig.member == "Activated") {
    OnActivated(options, h);
  }
}

// One session, from creation to its end.
base::Result<void> WlCapture::Session(const std::shared_ptr<Portal>& p, std::stop_token stop) {
  KP_DCHECK_ON_THREAD(run_thread_);
  const std::string session_token = p->Token();
  PortalResults created = TRY(p->Request(
      kPortalDialogTimeout, kInputCapture, "CreateSession", [&](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "sa{sv}", "", 3, "handle_token", "s", token.c_str(), "session_handle_token",
                                     "s", session_token.c_str(), "capabilities", "u", 3u);
      }));
  std::string session;
  if (auto it = created.find("session_handle"); it != created.end()) session = it->second.Text().value_or("");
  if (session.empty()) return base::Fail(base::Error(std::string(i18n::T("입력 공유 세션을 만들지 못했습니다"))));

  auto sess_stop = std::make_shared<std::stop_source>();
  std::stop_callback on_stop(stop, [sess_stop] { sess_stop->request_stop(); });
  {
    std::lock_guard lock(mu_);
    session_ = session;
    session_stop_ = sess_stop;
  }
  std::unique_ptr<ei::Client> cli;
  base::TaskGroup watch;
  auto close_all = [&] {
    bool live;
    {
      std::lock_guard lock(mu_);
      live = session_ == session;
    }
    EndSession(live && !(cli && cli->Done().Fired()));
    watch.Stop();
    if (cli) cli->Close();
    watch.Join();
    cli.reset();
    {
      std::lock_guard lock(mu_);
      session_stop_.reset();
    }
    static_cast<void>(p->Call("org.freedesktop.portal.Session", "Close", nullptr, kPortalShortTimeout, session));
  };
  auto fail = [&](base::Error e) -> base::Result<void> {
    close_all();
    return base::Fail(std::move(e));
  };

  if (auto z = UpdateZones(*p, session); !z) return fail(z.error());
  auto fd = p->ConnectEis(kInputCapture, session);
  if (!fd) return fail(i18n::Errf("입력 공유 연결(EIS)을 받지 못했습니다: %w", fd.error()));
  auto made = ei::New(fd->Release(), ei::Receiver, "KestrelPass", [this](const ei::Event& ev) { OnEvent(ev); });
  if (!made) return fail(made.error());
  cli = std::move(*made);
  ei::Client* raw = cli.get();
  if (auto w = watch.Go("wl-ei-watch",
                        [raw, sess_stop](std::stop_token st) {
                          raw->Done().Wait(st);
                          sess_stop->request_stop();
                        });
      !w) {
    return fail(w.error());
  }
  {
    std::lock_guard lock(mu_);
    edges_sent_.reset();
  }
  if (auto b = SendBarriers(*p, session, true); !b) WlLog("barriers: %v", b.error().Text());
  if (auto e = Enable(*p, session); !e) return fail(i18n::Errf("입력 공유를 켜지 못했습니다: %w", e.error()));

  const std::stop_token sess = sess_stop->get_token();
  auto next = clock_.Now();
  for (;;) {
    next += opts_.tick;
    if (!clock_.SleepUntil(sess, next)) break;
    {
      std::lock_guard lock(mu_);
      if (session_ != session) break;
    }
    if (auto b = SendBarriers(*p, session, false); !b) WlLog("barriers: %v", b.error().Text());
  }
  std::optional<base::Error> why;
  bool closed;
  {
    std::lock_guard lock(mu_);
    closed = session_ != session;
  }
  if (stop.stop_requested()) {
    why.reset();
  } else if (raw->Done().Fired()) {
    why = raw->Err().value_or(base::Error("EI"));
  } else if (closed) {
    why = base::Error(std::string(i18n::T("입력 공유 세션이 닫힘")));
  }
  close_all();
  if (why) return base::Fail(*why);
  return {};
}

void WlCapture::OnEvent(const ei::Event& ev) {
  input::Handler* h;
  std::shared_ptr<KeyRepeat> rep;
  bool captured;
  {
    std::lock_guard lock(mu_);
    h = h_;
    rep = rep_;
    captured = captured_;
  }
  if (!h) return;
  if (ev.type == ei::EvKey) {
    const std::uint32_t usage = keymap::FromLinux(ev.code & 0xFFFF);
    if (usage == 0) return;
    if (!captured && ev.press) return;
    {
      std::lock_guard lock(mu_);
      if (ev.press) {
        keys_down_.insert(usage);
      } else {
        keys_down_.erase(usage);
      }
    }
    const input::Key key = KeyOf(usage);
    if (!captured || !rep) {
      h->OnKey(key, ev.press);
      return;
    }
    if (ev.press) {
      rep->Deliver([&] { h->OnKey(key, true); });
      rep->Key(key, true);
    } else {
      rep->Key(key, false);
      rep->Deliver([&] { h->OnKey(key, false); });
    }
    return;
  }
  if (!captured) return;
  switch (ev.type) {
    case ei::EvMotion: {
      std::int64_t ix, iy;
      std::int32_t px, py;
      {
        std::lock_guard lock(mu_);
        fx_ += std::isfinite(ev.x) ? ev.x : 0.0f;
        fy_ += std::isfinite(ev.y) ? ev.y : 0.0f;
        ix = static_cast<std::int64_t>(std::trunc(std::clamp(fx_, -1e9, 1e9)));
        iy = static_cast<std::int64_t>(std::trunc(std::clamp(fy_, -1e9, 1e9)));
        fx_ -= static_cast<double>(ix);
        fy_ -= static_cast<double>(iy);
        px = park_x_;
        py = park_y_;
      }
      if (ix != 0 || iy != 0) h->OnMouseMove(Clamp32(px + ix), Clamp32(py + iy));
      break;
    }
    case ei::EvButton:
      if (auto b = ButtonOf(ev.code)) h->OnMouseButton(*b, ev.press);
      break;
    case ei::EvScroll: {
      std::int64_t wx, wy;
      {
        std::lock_guard lock(mu_);
        sx_ += 12.0 * (std::isfinite(ev.x) ? ev.x : 0.0f);
        sy_ += 12.0 * (std::isfinite(ev.y) ? ev.y : 0.0f);
        wx = static_cast<std::int64_t>(std::trunc(std::clamp(sx_, -1e9, 1e9)));
        wy = static_cast<std::int64_t>(std::trunc(std::clamp(sy_, -1e9, 1e9)));
        sx_ -= static_cast<double>(wx);
        sy_ -= static_cast<double>(wy);
      }
      if (wx != 0 || wy != 0) h->OnWheel(Clamp32(wx), Clamp32(-wy));
      break;
    }
    case ei::EvScrollDiscrete:
      h->OnWheel(ev.dx, Clamp32(-std::int64_t{ev.dy}));
      break;
    default:
      break;
  }
}

base::Result<void> WlCapture::Run(input::Handler& handler, std::stop_token stop) {
  run_thread_.Attach();
  auto opened = Portal::Open([this](const dbus::Signal& sig) { OnSignal(sig); });
  if (!opened) return base::Fail(opened.error());
  std::shared_ptr<Portal> p(std::move(*opened));
  if (p->Version(kInputCapture) == 0) {
    p->Close();
    return WaylandCheck();
  }
  // A stop must not wait for a permission dialog the user leaves open.
  std::stop_callback cancel(stop, [p] { p->Cancel(); });
  base::TaskGroup tasks;
  {
    std::lock_guard lock(mu_);
    p_ = p;
    h_ = &handler;
    tasks_ = &tasks;
    rep_ =
        std::make_shared<KeyRepeat>([&handler](const input::Key& k) { handler.OnKey(k, true); }, clock_, opts_.repeat);
    reenable_wait_ = base::Duration{0};
    last_reenable_ = base::TimePoint{};
  }
  base::Result<void> result;
  for (;;) {
    auto ended = Session(p, stop);
    WlLog("입력 공유 세션 끝: %v", ended ? std::string("<nil>") : ended.error().Text());
    if (stop.stop_requested()) break;
    if (!ended && PortalDenied(ended.error())) {
      result = base::Fail(base::Error(std::string(i18n::T("입력 공유를 허락하지 않아 다른 PC로 넘어갈 수 없습니다(다시 "
                                                          "시도하려면 KestrelPass를 다시 실행하세요)")))
                              .WithId(kErrPortalDenied));
      break;
    }
    if (!clock_.Sleep(stop, opts_.retry)) break;
  }
  std::shared_ptr<KeyRepeat> rep;
  {
    std::lock_guard lock(mu_);
    p_.reset();
    h_ = nullptr;
    session_.clear();
    active_ = false;
    captured_ = false;
    tasks_ = nullptr;
    if (release_) release_->request_stop();
    release_.reset();
    rep = std::move(rep_);
  }
  tasks.Stop();
  tasks.Join();
  p->Close();
  // A Controller call may still hold the repeater for a moment; the last
  // reference must be dropped here, because its end waits for its tasks and
  // the Controller's callers hold their lock.
  while (rep && rep.use_count() > 1) std::this_thread::yield();
  rep.reset();
  return result;
}

void WlCapture::Switch(bool on, std::int32_t x, std::int32_t y) {
  std::shared_ptr<KeyRepeat> rep;
  {
    std::lock_guard lock(mu_);
    if (on) {
      captured_ = true;
      ++capture_ons_;
      park_x_ = x;
      park_y_ = y;
      fx_ = fy_ = sx_ = sy_ = 0;
      if (release_) release_->request_stop();
      release_.reset();
      return;
    }
    const bool was = captured_;
    captured_ = false;
    rep = rep_;
    if (was && !release_ && tasks_) {
      auto timer = std::make_shared<std::stop_source>();
      release_ = timer;
      const base::Duration delay = opts_.release_delay;
      // Starting a task never waits for another, so this is safe under the
      // Controller lock.
      static_cast<void>(tasks_->Go("wl-release-timer", [this, timer, delay](std::stop_token stop) {
        std::stop_callback chain(stop, [timer] { timer->request_stop(); });
        if (!clock_.Sleep(timer->get_token(), delay)) return;
        {
          std::lock_guard lock(mu_);
          if (release_ != timer) return;
        }
        GiveBack(std::nullopt);
      }));
    }
  }
  if (rep) rep->StopAll();
}

void WlCapture::Warp(std::int32_t x, std::int32_t y) {
  {
    std::lock_guard lock(mu_);
    if (!release_) return;
    release_->request_stop();
  }
  GiveBack(geom::Point{x, y});
}

}  // namespace

std::shared_ptr<input::Capture> NewWaylandCapture(std::shared_ptr<WaylandState> state, WlCaptureOptions options) {
  return std::make_shared<WlCapture>(std::move(state), options);
}

namespace {

// The segment lies on the outer edge of a monitor of the desktop, on its
// side, within that monitor's extent along it: what the Controller would
// have made from this desktop.
bool OnOuterEdge(const geom::Segment& s, const geom::Desktop& desk) {
  for (const geom::Rect& m : desk) {
    if (m.Empty() || !desk.Outer(m, s.side)) continue;
    const bool vertical = s.side == geom::Left || s.side == geom::Right;
    std::int64_t at = 0;
    if (s.side == geom::Left) at = m.x;
    if (s.side == geom::Right) at = m.Right();
    if (s.side == geom::Top) at = m.y;
    if (s.side == geom::Bottom) at = m.Bottom();
    const std::int64_t start = vertical ? m.y : m.x;
    const std::int64_t end = vertical ? m.Bottom() : m.Right();
    if (at == s.at && start <= s.lo && s.hi <= end) return true;
  }
  return false;
}

}  // namespace

std::vector<geom::Segment> WlFitSegments(const std::vector<geom::Segment>& segments, const geom::Desktop& desk) {
  if (desk.Valid().Size() == 0) return segments;
  std::vector<geom::Segment> out;
  std::vector<geom::Side> refill;
  for (const geom::Segment& s : segments) {
    if (OnOuterEdge(s, desk)) {
      out.push_back(s);
    } else if (std::find(refill.begin(), refill.end(), s.side) == refill.end()) {
      refill.push_back(s.side);
    }
  }
  for (const geom::Side side : refill) {
    for (const geom::Segment& e : desk.EdgeSegments(side, geom::AlignCenter)) {
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
    }
  }
  return out;
}

std::vector<std::array<std::int32_t, 4>> WlBarrierPositions(const std::vector<geom::Segment>& segments, std::int32_t ox,
                                                            std::int32_t oy) {
  std::vector<std::array<std::int32_t, 4>> out;
  out.reserve(segments.size());
  for (const geom::Segment& s : segments) {
    const std::int64_t at = s.at, lo = s.lo, last = std::int64_t{s.hi} - 1;
    if (s.side == geom::Left || s.side == geom::Right) {
      out.push_back({Clamp32(at + ox), Clamp32(lo + oy), Clamp32(at + ox), Clamp32(last + oy)});
    } else {
      out.push_back({Clamp32(lo + ox), Clamp32(at + oy), Clamp32(last + ox), Clamp32(at + oy)});
    }
  }
  return out;
}

base::Error ErrWaylandUnavailable() {
  return base::Error(kErrWaylandUnavailable,
                     std::string(i18n::T("Wayland 화면은 아직 지원하지 않습니다. X11 세션으로 로그인해 실행하세요")));
}

base::Result<void> WaylandCheck() {
  auto p = TRY(Portal::Open());
  const bool capture = p->Version(kInputCapture) > 0;
  const bool inject = p->Version(kRemoteDesktop) >= 2;
  p->Close();
  if (!capture) {
    return base::Fail(base::Error(
        kErrWaylandUnavailable, std::string(i18n::T(
                                    // clang-format off
                                      "이 Linux 화면(Wayland)은 입력 공유(InputCapture) 기능이 없습니다. GNOME 46·KDE Plasma 6.1 이상이 필요합니다. 로그인할 때 'Xorg'(X11) 세션을 고르면 쓸 수 있습니다"
                                    // clang-format on
                                    ))));
  }
  if (!inject) {
    return base::Fail(
        base::Error(kErrWaylandUnavailable,
                    std::string(i18n::T("이 Linux 화면(Wayland)은 원격 입력(RemoteDesktop 2) 기능이 없습니다"))));
  }
  return {};
}

}  // namespace platform
