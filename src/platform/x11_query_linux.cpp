#include "platform/x11_query_linux.h"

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
#include "platform/x11_lib_linux.h"

namespace platform {
namespace {

std::mutex g_query_mu;
// Never destroyed, so that the process never waits on X while it exits:
// closing is a round trip to a server that may be gone or stuck, and at exit
// the kernel releases the socket anyway.
std::unique_ptr<X11Conn>& g_query = *new std::unique_ptr<X11Conn>;  // Guarded by g_query_mu.
std::string g_query_name;          // Guarded by g_query_mu: the DISPLAY it was opened for.
std::atomic<int> g_dpms{0};
std::atomic<int32_t> g_ox{0};
std::atomic<int32_t> g_oy{0};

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

// Closes the query connection. Closing writes what is still queued, which to
// a server that went away raises SIGPIPE; that must not end a process that
// has not ignored it. The signal is blocked on this thread for the close and
// one raised here is taken back.
void CloseQuery() {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  g_query.reset();
  if (!was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0 || errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

std::mutex& X11QueryMutex() { return g_query_mu; }
std::atomic<int>& X11DpmsCache() { return g_dpms; }

std::optional<X11QueryConn> X11QueryDisplay() {
  if (!LoadX11()) return std::nullopt;
  std::string name = DisplayEnv();
  if (g_query && (g_query->Dead() || name != g_query_name || ServerGone(g_query->Dpy()))) CloseQuery();
  if (!g_query) {
    g_query = X11Conn::Open();
    if (!g_query) return std::nullopt;
    g_query_name = name;
    g_dpms.store(0);
  }
  return X11QueryConn{g_query->Dpy(), g_query->Root()};
}

base::Result<void> X11Check() {
  if (auto r = LoadX11(); !r) return r;
  std::lock_guard lock(g_query_mu);
  auto q = X11QueryDisplay();
  if (!q) return base::Fail(base::Error(std::string(i18n::T("X 화면에 연결하지 못했습니다(DISPLAY 확인)"))));
  const X11Lib& x = X11();
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!x.XTestQueryExtension(q->dpy, &ev, &err, &major, &minor)) {
    return base::Fail(base::Error(std::string(i18n::T("X 서버에 XTest 확장이 없습니다"))));
  }
  int op = 0;
  if (!x.XQueryExtension(q->dpy, "XInputExtension", &op, &ev, &err)) {
    return base::Fail(base::Error(std::string(i18n::T("X 서버에 XInput 확장이 없습니다"))));
  }
  return {};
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

geom::Desktop X11Monitors() {
  if (!LoadX11()) return {};
  std::lock_guard lock(g_query_mu);
  auto q = X11QueryDisplay();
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

geom::Desktop X11Desktop() {
  geom::Desktop mons = X11Monitors();
  if (mons.Size() == 0) return mons;
  const int32_t ox = mons[0].x, oy = mons[0].y;
  g_ox.store(ox);
  g_oy.store(oy);
  std::vector<geom::Rect> out;
  out.reserve(mons.Size());
  for (const geom::Rect& r : mons) {
    // 64-bit first: a monitor far from the primary must not wrap around.
    auto shift = [](int32_t v, int32_t o) {
      int64_t d = int64_t{v} - o;
      return static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
    };
    out.push_back(geom::Rect{shift(r.x, ox), shift(r.y, oy), r.w, r.h});
  }
  return geom::Desktop(std::move(out));
}

geom::Point X11Origin() { return geom::Point{g_ox.load(), g_oy.load()}; }

geom::Point X11ToRoot(int32_t x, int32_t y) {
  auto add = [](int32_t v, int32_t o) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + o, INT32_MIN, INT32_MAX));
  };
  return geom::Point{add(x, g_ox.load()), add(y, g_oy.load())};
}

std::optional<geom::Point> X11CursorPos() {
  if (!LoadX11()) return std::nullopt;
  std::lock_guard lock(g_query_mu);
  auto q = X11QueryDisplay();
  if (!q) return std::nullopt;
  Window root_ret = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!X11().XQueryPointer(q->dpy, q->root, &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return geom::Point{rx - g_ox.load(), ry - g_oy.load()};
}

bool X11WarpDirect(int32_t x, int32_t y) {
  if (!LoadX11()) return false;
  std::lock_guard lock(g_query_mu);
  auto q = X11QueryDisplay();
  if (!q) return false;
  const geom::Point p = X11ToRoot(x, y);
  X11().XWarpPointer(q->dpy, 0, q->root, 0, 0, 0, 0, p.x, p.y);
  X11().XFlush(q->dpy);
  return true;
}

}  // namespace platform
