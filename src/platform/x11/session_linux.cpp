#include "platform/x11/session_linux.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "i18n/i18n.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11/lib_linux.h"

namespace platform {

namespace {

std::string DisplayEnv() {
  const char* d = std::getenv("DISPLAY");
  return d ? d : "";
}

// The server closed the connection (it ended, or restarted under the same
// display name). libX11 notices that only when a request on it fails, which
// would cost the next query its answer; the socket already tells.
bool ServerGone(Display* dpy) {
  pollfd p{X11().XConnectionNumber(dpy), POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Closes a connection. Closing writes what is still queued, which to a
// server that went away raises SIGPIPE; that must not end a process that has
// not ignored it. The signal is blocked on this thread for the close and one
// raised here is taken back.
void CloseQuietly(std::unique_ptr<X11Conn>& conn) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  conn.reset();
  if (!was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0 || errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int32_t Shift(int32_t v, int32_t o) {
  // 64-bit first: a monitor far from the primary must not wrap around.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} - o, INT32_MIN, INT32_MAX));
}

}  // namespace

base::Result<void> X11Check() {
  if (auto r = LoadX11(); !r) return r;
  std::unique_ptr<X11Conn> conn = X11Conn::Open();
  if (!conn) return base::Fail(base::Error(std::string(i18n::T("X 화면에 연결하지 못했습니다(DISPLAY 확인)"))));
  const X11Lib& x = X11();
  base::Result<void> answer;
  int ev = 0, err = 0, major = 0, minor = 0, op = 0;
  if (!x.XTestQueryExtension(conn->Dpy(), &ev, &err, &major, &minor)) {
    answer = base::Fail(base::Error(std::string(i18n::T("X 서버에 XTest 확장이 없습니다"))));
  } else if (!x.XQueryExtension(conn->Dpy(), "XInputExtension", &op, &ev, &err)) {
    answer = base::Fail(base::Error(std::string(i18n::T("X 서버에 XInput 확장이 없습니다"))));
  }
  CloseQuietly(conn);
  return answer;
}

std::vector<geom::Rect> PrimaryFirst(const std::vector<X11Monitor>& monitors) {
  std::vector<geom::Rect> rects;
  bool have_primary = false;
  for (const X11Monitor& m : monitors) {
    if (m.rect.Empty()) continue;
    if (m.primary && !have_primary) {
      have_primary = true;
      rects.insert(rects.begin(), m.rect);
    } else {
      rects.push_back(m.rect);
    }
  }
  return rects;
}

X11Session::X11Session() = default;

X11Session::~X11Session() {
  std::lock_guard lock(mu_);
  CloseLocked();
}

void X11Session::CloseLocked() {
  if (query_) CloseQuietly(query_);
}

std::optional<X11Session::Query> X11Session::QueryLocked() {
  if (!LoadX11()) return std::nullopt;
  std::string name = DisplayEnv();
  if (query_ && (query_->Dead() || name != query_name_ || ServerGone(query_->Dpy()))) CloseLocked();
  if (!query_) {
    query_ = X11Conn::Open();
    if (!query_) return std::nullopt;
    query_name_ = name;
    dpms_ = 0;
  }
  return Query{query_->Dpy(), query_->Root()};
}

geom::Desktop X11Session::Monitors() {
  if (!LoadX11()) return {};
  std::lock_guard lock(mu_);
  auto q = QueryLocked();
  if (!q) return {};
  const X11Lib& x = X11();
  std::vector<geom::Rect> rects;
  if (x.XRRGetMonitors) {
    int n = 0;
    XRRMonitorInfo* mons = x.XRRGetMonitors(q->dpy, q->root, True, &n);
    std::vector<X11Monitor> list;
    for (int i = 0; mons && i < n; ++i) {
      const XRRMonitorInfo& m = mons[i];
      list.push_back(X11Monitor{geom::Rect{m.x, m.y, m.width, m.height}, m.primary != 0});
    }
    if (mons) x.XRRFreeMonitors(mons);
    rects = PrimaryFirst(list);
  }
  if (rects.empty()) {
    int screen = x.XDefaultScreen(q->dpy);
    rects.push_back(geom::Rect{0, 0, x.XDisplayWidth(q->dpy, screen), x.XDisplayHeight(q->dpy, screen)});
  }
  return geom::Desktop(std::move(rects));
}

geom::Desktop X11Session::Desktop() {
  geom::Desktop mons = Monitors();
  if (mons.Size() == 0) return mons;
  const int32_t ox = mons[0].x, oy = mons[0].y;
  ox_.store(ox);
  oy_.store(oy);
  std::vector<geom::Rect> out;
  out.reserve(mons.Size());
  for (const geom::Rect& r : mons) out.push_back(geom::Rect{Shift(r.x, ox), Shift(r.y, oy), r.w, r.h});
  return geom::Desktop(std::move(out));
}

geom::Point X11Session::Origin() const { return geom::Point{ox_.load(), oy_.load()}; }

geom::Point X11Session::ToRoot(int32_t x, int32_t y) const {
  auto add = [](int32_t v, int32_t o) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + o, INT32_MIN, INT32_MAX));
  };
  return geom::Point{add(x, ox_.load()), add(y, oy_.load())};
}

std::optional<geom::Point> X11Session::CursorPos() {
  if (!LoadX11()) return std::nullopt;
  std::lock_guard lock(mu_);
  auto q = QueryLocked();
  if (!q) return std::nullopt;
  Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!X11().XQueryPointer(q->dpy, q->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return geom::Point{Shift(rx, ox_.load()), Shift(ry, oy_.load())};
}

bool X11Session::WarpDirect(int32_t x, int32_t y) {
  if (!LoadX11()) return false;
  std::lock_guard lock(mu_);
  auto q = QueryLocked();
  if (!q) return false;
  const geom::Point p = ToRoot(x, y);
  X11().XWarpPointer(q->dpy, 0, q->root, 0, 0, 0, 0, p.x, p.y);
  X11().XFlush(q->dpy);
  return true;
}

bool X11Session::StartLoop() { return !loop_running_.exchange(true); }

void X11Session::EndLoop() { loop_running_.store(false); }

}  // namespace platform
