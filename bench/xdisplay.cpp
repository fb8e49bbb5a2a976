#include "xdisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "stats.h"

namespace bench {

std::unique_ptr<Xvfb> Xvfb::Start(const std::string& screen) {
  fakes::XvfbOptions o;
  o.screen = screen;
  auto server = fakes::XvfbServer::Start(o);
  if (!server) return nullptr;
  return std::unique_ptr<Xvfb>(new Xvfb(std::move(server)));
}

std::unique_ptr<XConn> XConn::Open(const std::string& name) {
  Display* d = XOpenDisplay(name.c_str());
  if (d == nullptr) return nullptr;
  return std::unique_ptr<XConn>(new XConn(d));
}

XConn::~XConn() {
  if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

void XConn::MoveBy(int dx, int dy) {
  XTestFakeRelativeMotionEvent(dpy_, dx, dy, 0);
  XFlush(dpy_);
}

void XConn::MoveTo(int x, int y) {
  XTestFakeMotionEvent(dpy_, -1, x, y, 0);
  XFlush(dpy_);
}

void XConn::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(dpy_, button, down ? True : False, 0);
  XFlush(dpy_);
}

void XConn::Key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(dpy_, keycode, down ? True : False, 0);
  XFlush(dpy_);
}

bool XConn::Pointer(int* x, int* y) {
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned mask = 0;
  return XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, x, y, &wx, &wy, &mask) == True;
}

namespace {

// Takes the next event of `d` into `e`; false when none came within
// `wait_ms`, so the caller can look at its stop request.
bool NextEvent(Display* d, XEvent* e, int wait_ms) {
  if (XPending(d) == 0) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, wait_ms);
    if (XPending(d) == 0) return false;
  }
  XNextEvent(d, e);
  return true;
}

}  // namespace

std::unique_ptr<PointerPoller> PointerPoller::Start(const std::string& display, Mode mode) {
  std::unique_ptr<PointerPoller> p(new PointerPoller());
  p->mode_ = mode;
  p->conn_ = XConn::Open(display);
  if (!p->conn_) return nullptr;
  if (mode == Mode::kEvents) {
    Display* d = p->conn_->Dpy();
    XSelectInput(d, DefaultRootWindow(d), PointerMotionMask);
    XSync(d, False);
  }
  p->seen_.resize(2'000'000);
  int x = 0, y = 0;
  p->conn_->Pointer(&x, &y);
  p->seen_[0] = Seen{NowNs(), x, y};
  p->n_.store(1);
  p->thread_ = std::jthread([raw = p.get()](std::stop_token st) {
    if (raw->mode_ == Mode::kEvents) {
      raw->RunEvents(st);
    } else {
      raw->Run(st);
    }
  });
  return p;
}

PointerPoller::~PointerPoller() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

PointerPoller::Seen PointerPoller::Last() const { return seen_[Count() - 1]; }

void PointerPoller::Run(std::stop_token st) {
  // Bounded: stops with the harness, or after 10 minutes.
  const std::int64_t until = NowNs() + 600'000'000'000;
  while (!st.stop_requested() && NowNs() < until) {
    int x = 0, y = 0;
    if (!conn_->Pointer(&x, &y)) return;
    polls_.fetch_add(1, std::memory_order_relaxed);
    Note(NowNs(), x, y);
  }
}

void PointerPoller::RunEvents(std::stop_token st) {
  Display* d = conn_->Dpy();
  const std::int64_t until = NowNs() + 600'000'000'000;
  while (!st.stop_requested() && NowNs() < until) {
    XEvent e;
    if (!NextEvent(d, &e, 20) || e.type != MotionNotify) continue;
    polls_.fetch_add(1, std::memory_order_relaxed);
    Note(NowNs(), e.xmotion.x_root, e.xmotion.y_root);
  }
}

void PointerPoller::Note(std::int64_t t, int x, int y) {
  const size_t n = n_.load(std::memory_order_relaxed);
  if ((seen_[n - 1].x != x || seen_[n - 1].y != y) && n < seen_.size()) {
    seen_[n] = Seen{t, x, y};
    n_.store(n + 1, std::memory_order_release);
  }
}

std::unique_ptr<RawCounter> RawCounter::Start(const std::string& display, unsigned keycode) {
  std::unique_ptr<RawCounter> c(new RawCounter());
  c->conn_ = XConn::Open(display);
  if (!c->conn_) return nullptr;
  c->keycode_ = keycode;
  Display* d = c->conn_->Dpy();
  int ev = 0, err = 0;
  if (!XQueryExtension(d, "XInputExtension", &c->xi_op_, &ev, &err)) return nullptr;
  int major = 2, minor = 0;
  if (XIQueryVersion(d, &major, &minor) != Success) return nullptr;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
  XSync(d, False);
  c->thread_ = std::jthread([raw = c.get()](std::stop_token st) { raw->Run(st); });
  return c;
}

RawCounter::~RawCounter() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void RawCounter::Run(std::stop_token st) {
  Display* d = conn_->Dpy();
  while (!st.stop_requested()) {
    XEvent e;
    if (!NextEvent(d, &e, 50)) continue;
    if (e.type != GenericEvent || e.xcookie.extension != xi_op_ || !XGetEventData(d, &e.xcookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(e.xcookie.data);
    // A raw event may also arrive as the master device's copy; counting only
    // the source device's own copy counts each event once.
    if (raw->deviceid != raw->sourceid) {
      XFreeEventData(d, &e.xcookie);
      continue;
    }
    switch (e.xcookie.evtype) {
      case XI_RawButtonPress:
      case XI_RawButtonRelease:
        if (raw->detail == 1) buttons_.fetch_add(1);
        break;
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
        if (static_cast<unsigned>(raw->detail) == keycode_) keys_.fetch_add(1);
        break;
      default:
        break;
    }
    XFreeEventData(d, &e.xcookie);
  }
}

}  // namespace bench
