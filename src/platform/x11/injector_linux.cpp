#include "platform/x11/injector_linux.h"

#include <bitset>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "keymap/lookup.h"
#include "platform/x11/session_linux.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11/lib_linux.h"

namespace platform {
namespace {

// Whole notches beyond this in one call are dropped, not carried over.
constexpr int64_t kMaxClicks = 20;

class X11Injector final : public input::Injector {
 public:
  explicit X11Injector(std::shared_ptr<X11Session> session) : session_(std::move(session)) {}
  ~X11Injector() override {
    std::lock_guard lock(mu_);
    // A peer's held keys must not stay pressed on this computer.
    if (down_.any() && Connect()) {
      for (size_t code = 0; code < down_.size(); ++code) {
        if (down_[code]) X11().XTestFakeKeyEvent(conn_->Dpy(), static_cast<unsigned>(code + 8), False, 0);
      }
      X11().XFlush(conn_->Dpy());
    }
  }

  // Connects at once, so what a dead injector left held is released when
  // this one starts, not only at the first peer input. Without a display
  // the next operation tries again.
  void Start() {
    std::lock_guard lock(mu_);
    Connect();
  }

  // input::Injector
  void MoveTo(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    if (!Connect()) return;
    Fake(XCB_MOTION_NOTIFY, 0, session_->ToRoot(x, y));
    Flush();
  }

  void Button(input::Button button, bool down) override {
    unsigned b = 0;
    switch (button) {
      case input::Button::Left:
        b = 1;
        break;
      case input::Button::Right:
        b = 3;
        break;
      case input::Button::Middle:
        b = 2;
        break;
      case input::Button::X1:
        b = 8;
        break;
      case input::Button::X2:
        b = 9;
        break;
      default:
        return;
    }
    std::lock_guard lock(mu_);
    if (!Connect()) return;
    Fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, b);
    Flush();
  }

  void Wheel(std::int32_t dx, std::int32_t dy) override {
    std::lock_guard lock(mu_);
    if (!Connect()) return;
    // 64-bit: the pending remainder plus a peer's value must not overflow.
    int64_t wy = int64_t{wheel_y_} + dy, wx = int64_t{wheel_x_} + dx;
    const int64_t n = wy / input::kWheelNotch, m = wx / input::kWheelNotch;
    wheel_y_ = static_cast<int32_t>(wy - n * input::kWheelNotch);
    wheel_x_ = static_cast<int32_t>(wx - m * input::kWheelNotch);
    if (n > 0) Clicks(4, n);
    if (n < 0) Clicks(5, -n);
    if (m > 0) Clicks(7, m);
    if (m < 0) Clicks(6, -m);
    Flush();
  }

  void Key(const input::Key& key, bool down) override {
    auto code = keymap::ToLinux(key.usage);
    if (!code) return;
    std::lock_guard lock(mu_);
    if (down && down_[*code]) return;  // a held key reaches the server once
    if (!Connect()) return;
    down_[*code] = down;
    Fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *code + 8u);
    Flush();
  }

 private:
  // Opens the connection when there is none (or it went away). Holds mu_.
  bool Connect() {
    if (conn_ && conn_->Dead()) {
      xcb_ = nullptr;
      conn_.reset();
    }
    if (!conn_) {
      conn_ = X11Conn::Open();
      if (conn_) {
        const X11Lib& x = X11();
        // The XTest extension is looked up once per connection, on its first
        // use: here rather than in the first injected move. XCB keeps its
        // own copy of the answer, asked for here as well.
        int ev = 0, err = 0, major = 0, minor = 0;
        x.XTestQueryExtension(conn_->Dpy(), &ev, &err, &major, &minor);
        if (x.XGetXCBConnection) {
          xcb_connection_t* c = x.XGetXCBConnection(conn_->Dpy());
          const xcb_query_extension_reply_t* ext = c ? x.xcb_get_extension_data(c, x.xcb_test_id) : nullptr;
          if (ext && ext->present) xcb_ = c;
        }
        ReleaseStuck();
      }
    }
    return conn_ != nullptr;
  }

  // Sends what was requested. XFlush also reads whatever the server has
  // sent back, two system calls more per event on a connection that asks
  // for nothing. A server lost under XCB is shown to libX11, whose I/O
  // error handling marks the connection dead, so the next event connects
  // anew as it does after a failed XFlush. Holds mu_.
  void Flush() {
    const X11Lib& x = X11();
    if (!xcb_) {
      x.XFlush(conn_->Dpy());
      return;
    }
    if (x.xcb_flush(xcb_) > 0) return;
    x.XSync(conn_->Dpy(), False);
    if (!conn_->Dead()) {
      // Not marked (should not happen): the connection is useless all the same.
      xcb_ = nullptr;
      conn_.reset();
    }
  }

  // One XTest request (`type` an XCB event type, `detail` the key code or
  // button), on XCB when it is there, else through libXtst: the same bytes
  // either way. A motion's root is None, the screen the pointer is on, as
  // XTestFakeMotionEvent's screen -1 asks. The wire holds 8 bits of a
  // detail and 16 of a position, as libXtst sends them. Holds mu_.
  void Fake(uint8_t type, unsigned detail, geom::Point at = {}) {
    const X11Lib& x = X11();
    if (xcb_) {
      x.xcb_test_fake_input(xcb_, type, static_cast<uint8_t>(detail), XCB_CURRENT_TIME, XCB_NONE,
                            static_cast<int16_t>(at.x), static_cast<int16_t>(at.y), 0);
      return;
    }
    Display* dpy = conn_->Dpy();
    const Bool press = type == XCB_KEY_PRESS || type == XCB_BUTTON_PRESS ? True : False;
    switch (type) {
      case XCB_MOTION_NOTIFY:
        x.XTestFakeMotionEvent(dpy, -1, at.x, at.y, 0);
        break;
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE:
        x.XTestFakeKeyEvent(dpy, detail, press, 0);
        break;
      default:
        x.XTestFakeButtonEvent(dpy, detail, press, 0);
        break;
    }
  }

  // The server keeps the keys and buttons that an injecting client pressed
  // when that client dies: after a node crashed in the middle of a peer's
  // Shift, every later key would come out shifted. They are released before
  // anything is injected on a new connection. Only the XTest devices are
  // asked, so whatever a real keyboard or mouse holds stays as it is. Holds
  // mu_.
  void ReleaseStuck() {
    const X11Lib& x = X11();
    Display* dpy = conn_->Dpy();
    std::vector<int> ids;
    int n = 0;
    XIDeviceInfo* devs = x.XIQueryDevice(dpy, XIAllDevices, &n);
    for (int i = 0; devs && i < n; ++i) {
      const XIDeviceInfo& d = devs[i];
      if ((d.use == XISlaveKeyboard || d.use == XISlavePointer) && d.name && std::strstr(d.name, "XTEST")) {
        ids.push_back(d.deviceid);
      }
    }
    if (devs) x.XIFreeDeviceInfo(devs);
    bool sent = false;
    for (int id : ids) {
      XDevice* dev = x.XOpenDevice(dpy, static_cast<XID>(id));
      if (!dev) continue;
      if (XDeviceState* st = x.XQueryDeviceState(dpy, dev)) {
        const auto* cls = reinterpret_cast<const unsigned char*>(st->data);
        for (int c = 0; c < st->num_classes; ++c) {
          const auto* any = reinterpret_cast<const XInputClass*>(cls);
          if (any->c_class == KeyClass) {
            const auto* k = reinterpret_cast<const XKeyState*>(any);
            for (unsigned code = 8; code < 256; ++code) {
              if (k->keys[code / 8] & (1 << (code % 8))) {
                x.XTestFakeKeyEvent(dpy, code, False, 0);
                sent = true;
              }
            }
          } else if (any->c_class == ButtonClass) {
            const auto* b = reinterpret_cast<const XButtonState*>(any);
            for (unsigned button = 1; button < 256; ++button) {
              if (b->buttons[button / 8] & (1 << (button % 8))) {
                x.XTestFakeButtonEvent(dpy, button, False, 0);
                sent = true;
              }
            }
          }
          if (any->length == 0) break;  // a malformed reply must not loop
          cls += any->length;
        }
        x.XFreeDeviceState(st);
      }
      x.XCloseDevice(dpy, dev);
    }
    if (sent) x.XFlush(dpy);
  }

  void Clicks(unsigned button, int64_t n) {
    for (int64_t i = 0; i < std::min(n, kMaxClicks); ++i) {
      Fake(XCB_BUTTON_PRESS, button);
      Fake(XCB_BUTTON_RELEASE, button);
    }
  }

  // Gives the desktop origin the capture and the monitor list share.
  const std::shared_ptr<X11Session> session_;
  std::mutex mu_;
  std::unique_ptr<X11Conn> conn_;  // Guarded by mu_.
  // The connection underneath conn_'s Display, when XCB's XTest is there;
  // null otherwise. Guarded by mu_.
  xcb_connection_t* xcb_ = nullptr;
  std::bitset<65536> down_;  // Guarded by mu_: evdev codes pressed here and not released.
  int32_t wheel_x_ = 0;      // Guarded by mu_.
  int32_t wheel_y_ = 0;      // Guarded by mu_.
};

}  // namespace

base::Result<std::unique_ptr<input::Injector>> NewX11Injector(std::shared_ptr<X11Session> session) {
  if (auto r = LoadX11(); !r) return base::Fail(r.error());
  auto injector = std::make_unique<X11Injector>(std::move(session));
  injector->Start();
  return std::unique_ptr<input::Injector>(std::move(injector));
}

}  // namespace platform
