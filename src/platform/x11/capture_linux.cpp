#include "platform/x11/capture_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/task.h"
#include "base/thread_checker.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"
#include "platform/x11/motion_linux.h"
#include "platform/x11/session_linux.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11/lib_linux.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kGrabTries = 20;
constexpr auto kGrabPause = 10ms;
// Core motion this soon after relative raw motion was already reported.
constexpr auto kRawQuiet = 300ms;
// Distance from the park point beyond which the pointer is put back.
constexpr int kRewarp = 100;
// The loop's wait has no time-out: nothing in it is timed (the grab retries
// pause inside Grab), and everything that needs the loop wakes it through the
// X socket or the wake pipe, so an idle desktop costs no wake-ups at all.
constexpr int kWaitForever = -1;
// Caps Lock, Num Lock and both: the hotkey must work whatever their state.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

struct Req {
  X11Request kind;
  int32_t x;
  int32_t y;
};

class Loop;

// The XTest devices: input injected by programs, ours among them.
bool IsXTestDevice(const XIDeviceInfo& d) {
  return (d.use == XISlavePointer || d.use == XISlaveKeyboard) && d.name && std::strstr(d.name, "XTEST");
}

// The meeting point between other threads and the running loop of one
// capture object.
struct Hooks {
  std::mutex mu;
  std::vector<Req> queue;                     // Guarded by mu.
  int wake_w = -1;                            // Guarded by mu.
  bool running = false;                       // Guarded by mu.
  std::thread::id tid;                        // Guarded by mu.
  Loop* loop = nullptr;                       // Guarded by mu.
  core::Hotkey hotkey = core::DefaultHotkey;  // Guarded by mu.
  // Which devices' input counts as injected; empty for the XTest rule. Set
  // before any loop runs and not changed after.
  std::function<bool(std::string_view)> injected;
  std::atomic<uint64_t> wakes{0};
  std::atomic<uint64_t> raw_events{0};
};

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// An error with a translated text.
base::Error Text(std::string_view translated) { return base::Error(std::string(translated)); }

class Loop {
 public:
  // Made on the thread that runs the loop, which owns it from then on.
  Loop(input::Handler& handler, X11Conn& conn, Hooks& hooks, const X11Session& session)
      : h_(handler), hooks_(hooks), session_(session), x_(X11()), dpy_(conn.Dpy()), root_(conn.Root()) {
    thread_.Attach();
  }

  // Start-up after the connection: extension, version, devices, selection,
  // hotkey.
  base::Result<void> Init() {
    KP_DCHECK_ON_THREAD(thread_);
    int ev = 0, err = 0;
    if (!x_.XQueryExtension(dpy_, "XInputExtension", &xi_op_, &ev, &err)) {
      return base::Fail(Text(i18n::T("X 서버에 XInput 확장이 없습니다")));
    }
    int major = 2, minor = 2;
    if (x_.XIQueryVersion(dpy_, &major, &minor) != Success || major < 2) {
      return base::Fail(Text(i18n::T("X 서버의 XInput 버전이 낮습니다(2.2 이상 필요)")));
    }
    if (x_.XkbSetDetectableAutoRepeat) {
      Bool supported = False;
      x_.XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    }
    SelectDevices();
    GrabHotkey();
    x_.XSync(dpy_, False);
    return {};
  }

  void Apply(const Req& r) {
    KP_DCHECK_ON_THREAD(thread_);
    switch (r.kind) {
      case X11Request::kGrab:
        Grab(r.x, r.y);
        break;
      case X11Request::kRelease:
        Release();
        break;
      case X11Request::kWarp: {
        const geom::Point p = session_.ToRoot(r.x, r.y);
        x_.XWarpPointer(dpy_, 0, root_, 0, 0, 0, 0, p.x, p.y);
        x_.XFlush(dpy_);
        break;
      }
      case X11Request::kHotkey:
        GrabHotkey();
        break;
    }
  }

  void DoRequests() {
    KP_DCHECK_ON_THREAD(thread_);
    {
      std::lock_guard lock(hooks_.mu);
      if (hooks_.queue.empty()) return;
      taken_.swap(hooks_.queue);
    }
    for (const Req& r : taken_) Apply(r);
    taken_.clear();
  }

  void Handle(XEvent& ev) {
    KP_DCHECK_ON_THREAD(thread_);
    switch (ev.type) {
      case KeyPress:
      case KeyRelease:
        CoreKey(ev.xkey.keycode, ev.type == KeyPress);
        break;
      case ButtonPress:
      case ButtonRelease:
        if (captured_) ButtonEvent(ev.xbutton.button, ev.type == ButtonPress);
        break;
      case MotionNotify:
        if (captured_) Motion(ev.xmotion.x_root, ev.xmotion.y_root);
        break;
      case GenericEvent:
        Generic(ev.xcookie);
        break;
      default:
        break;
    }
  }

  // Outside a capture, raw motion is reported once per batch of events, with
  // the pointer's real position, before the key or button that follows it.
  void FlushMove() {
    if (!moved_ || captured_) {
      moved_ = false;
      return;
    }
    moved_ = false;
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned m = 0;
    if (x_.XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &m)) {
      const geom::Point o = session_.Origin();
      h_.OnMouseMove(Clamp32(int64_t{rx} - o.x), Clamp32(int64_t{ry} - o.y));
    }
  }

  // The pointer is given back at once; the keyboard only once every key
  // pressed under the grab is up again. The keys that brought the user home
  // (the hotkey) are usually still held here, and their releases must not
  // reach the focused window without their presses.
  void Release() {
    if (!captured_) return;
    captured_ = false;
    x_.XUngrabPointer(dpy_, CurrentTime);
    if (x_.XFixesShowCursor) x_.XFixesShowCursor(dpy_, root_);
    // The server's own key state is asked once here, so a release that never
    // came to the grab (a keyboard unplugged) cannot keep the keyboard from
    // the desktop. Later releases are taken from the events: asking again
    // could find a key up whose release this loop has not read yet.
    char keys[32] = {};
    x_.XQueryKeymap(dpy_, keys);
    for (size_t code = 0; code < held_.size(); ++code) {
      if (held_[code] && !(keys[code / 8] & (1 << (code % 8)))) held_[code] = false;
    }
    keyboard_kept_ = true;
    KeepKeyboardWhileHeld();
    x_.XFlush(dpy_);
  }

  // Lets the keyboard go at the end of a run, whatever is held.
  void ReleaseAll() {
    KP_DCHECK_ON_THREAD(thread_);
    Release();
    if (keyboard_kept_) {
      keyboard_kept_ = false;
      x_.XUngrabKeyboard(dpy_, CurrentTime);
      x_.XFlush(dpy_);
    }
  }

  // Ends the ReturnHome tasks; called before the handler may go away.
  void JoinTasks() {
    tasks_.Stop();
    tasks_.Join();
  }

 private:
  // Raw input is selected on each physical device rather than on the master
  // devices: a master also carries what its XTest device injects, so on a
  // computer that a peer controls every injected move would wake this loop
  // only to be dropped. XTest devices are left out unless the environment
  // asks for them (tests and benchmarks drive the desktop through XTest).
  // A device added, attached or made floating later changes the hierarchy,
  // which selects anew.
  void SelectDevices() {
    const char* allow = std::getenv("KESTRELPASS_X11_ALLOW_XTEST");
    const bool allow_xtest = allow && std::strcmp(allow, "1") == 0;
    const auto& injected = hooks_.injected;
    xtest_.clear();
    rel_dev_.clear();
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(raw, XI_RawKeyPress);
    XISetMask(raw, XI_RawKeyRelease);
    XISetMask(raw, XI_RawButtonPress);
    XISetMask(raw, XI_RawButtonRelease);
    XISetMask(raw, XI_RawMotion);
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchy, XI_HierarchyChanged);
    std::vector<XIEventMask> masks;
    masks.push_back(XIEventMask{XIAllDevices, sizeof hierarchy, hierarchy});
    int n = 0;
    XIDeviceInfo* devs = x_.XIQueryDevice(dpy_, XIAllDevices, &n);
    for (int i = 0; devs && i < n; ++i) {
      const XIDeviceInfo& d = devs[i];
      if (d.use == XIMasterPointer || d.use == XIMasterKeyboard) continue;
      const bool xtest = injected ? (d.name && injected(d.name)) : (IsXTestDevice(d) && !allow_xtest);
      if (xtest) xtest_.insert(d.deviceid);
      // A floating device moves no pointer of the desktop; an empty mask
      // ends what was selected on it while it was attached.
      const bool attached = d.use == XISlavePointer || d.use == XISlaveKeyboard;
      if (attached && !xtest) {
        masks.push_back(XIEventMask{d.deviceid, sizeof raw, raw});
      } else {
        masks.push_back(XIEventMask{d.deviceid, 0, raw});
      }
    }
    if (devs) x_.XIFreeDeviceInfo(devs);
    x_.XISelectEvents(dpy_, root_, masks.data(), static_cast<int>(masks.size()));
  }

  void Grab(int32_t x, int32_t y) {
    park_ = geom::Point{x, y};
    const geom::Point p = session_.ToRoot(x, y);
    park_x_ = p.x;
    park_y_ = p.y;
    x_.XWarpPointer(dpy_, 0, root_, 0, 0, 0, 0, park_x_, park_y_);
    cur_x_ = park_x_;
    cur_y_ = park_y_;
    warp_pending_ = false;
    rel_.Reset();
    if (!captured_) {
      const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
      bool pointer = false, keyboard = false;
      for (int i = 0; i < kGrabTries && !pointer; ++i) {
        // Events sent before the server took the grab carry an older serial.
        grab_serial_ = NextRequest(dpy_);
        pointer =
            x_.XGrabPointer(dpy_, root_, False, mask, GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
        if (!pointer) std::this_thread::sleep_for(kGrabPause);
      }
      // A keyboard grab kept from the last capture is taken over as it is.
      keyboard = keyboard_kept_;
      keyboard_kept_ = false;
      for (int i = 0; pointer && i < kGrabTries && !keyboard; ++i) {
        keyboard = x_.XGrabKeyboard(dpy_, root_, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
        if (!keyboard) std::this_thread::sleep_for(kGrabPause);
      }
      if (x_.XFixesHideCursor) x_.XFixesHideCursor(dpy_, root_);
      // Set even after a failure: the Controller believes it captured, and
      // its release request undoes whatever part was taken.
      captured_ = true;
      if (!pointer || !keyboard) {
        std::string line(i18n::T("X11: 마우스·키보드를 잡지 못해 이 PC로 돌아옵니다(다른 프로그램이 잡고 있음)"));
        line += '\n';
        std::fputs(line.c_str(), stderr);
        input::Handler* h = &h_;
        // On a task of its own: the Controller answers with a release request
        // made under its lock, which must not find this thread busy in it.
        if (!tasks_.Go("x11-return-home", [h](std::stop_token) { h->ReturnHome(); })) h_.ReturnHome();
      }
    }
    moved_ = false;
    x_.XFlush(dpy_);
  }

  void GrabHotkey() {
    if (hk_code_ != 0) {
      for (unsigned lock : kLockMasks) x_.XUngrabKey(dpy_, hk_code_, hk_mask_ | lock, root_);
      hk_code_ = 0;
    }
    core::Hotkey hk;
    {
      std::lock_guard lock(hooks_.mu);
      hk = hooks_.hotkey;
    }
    auto code = keymap::ToLinux(hk.key);
    if (!code || hk.mods == 0) {
      x_.XFlush(dpy_);
      return;
    }
    hk_code_ = *code + 8;
    hk_mask_ = 0;
    if (hk.mods & core::ModCtrl) hk_mask_ |= ControlMask;
    if (hk.mods & core::ModAlt) hk_mask_ |= Mod1Mask;
    if (hk.mods & core::ModShift) hk_mask_ |= ShiftMask;
    for (unsigned lock : kLockMasks) {
      x_.XGrabKey(dpy_, hk_code_, hk_mask_ | lock, root_, True, GrabModeAsync, GrabModeAsync);
    }
    x_.XFlush(dpy_);
  }

  void Motion(int rx, int ry) {
    if (warp_pending_ && rx == park_x_ && ry == park_y_) {
      warp_pending_ = false;
      cur_x_ = rx;
      cur_y_ = ry;
      return;
    }
    int64_t dx = int64_t{rx} - cur_x_, dy = int64_t{ry} - cur_y_;
    cur_x_ = rx;
    cur_y_ = ry;
    // A relative device already reported this motion through raw events.
    if (Clock::now() - last_rel_ < kRawQuiet) dx = dy = 0;
    if (dx != 0 || dy != 0) h_.OnMouseMove(Clamp32(park_.x + dx), Clamp32(park_.y + dy));
    if (captured_ && !warp_pending_ && (std::abs(rx - park_x_) > kRewarp || std::abs(ry - park_y_) > kRewarp)) {
      warp_pending_ = true;
      x_.XWarpPointer(dpy_, 0, root_, 0, 0, 0, 0, park_x_, park_y_);
      x_.XFlush(dpy_);
    }
  }

  void Generic(XGenericEventCookie& cookie) {
    if (cookie.extension != xi_op_ || !x_.XGetEventData(dpy_, &cookie)) return;
    struct Free {
      const X11Lib& x;
      Display* dpy;
      XGenericEventCookie& c;
      ~Free() { x.XFreeEventData(dpy, &c); }
    } free_data{x_, dpy_, cookie};
    if (cookie.evtype == XI_HierarchyChanged) {
      SelectDevices();
      x_.XFlush(dpy_);
      return;
    }
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    if (!raw) return;
    hooks_.raw_events.fetch_add(1, std::memory_order_relaxed);
    if (xtest_.contains(raw->sourceid)) return;
    if (captured_) {
      // Keys and buttons arrive as core events under the grab, so their raw
      // copies are dropped. Motion of a relative device is taken from its
      // raw events, which go on when the parked pointer meets the screen's
      // edge (the core motion then waits a moment); raw motion older than
      // the grab was made on this screen before the capture and is dropped.
      if (cookie.evtype == XI_RawMotion && !BeforeGrab(cookie.serial) && IsRelative(raw->sourceid)) RawMove(*raw);
      return;
    }
    switch (cookie.evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
        // While the keyboard is kept after a capture, its grab's core
        // events report the keys (CoreKey); the raw copy of each comes first
        // and would report it twice.
        if (keyboard_kept_) break;
        FlushMove();
        Key(static_cast<unsigned>(raw->detail), cookie.evtype == XI_RawKeyPress);
        break;
      case XI_RawButtonPress:
      case XI_RawButtonRelease:
        FlushMove();
        ButtonEvent(static_cast<unsigned>(raw->detail), cookie.evtype == XI_RawButtonPress);
        break;
      case XI_RawMotion:
        moved_ = true;
        break;
      default:
        break;
    }
  }

  // Whether an event with this serial was sent before the server handled
  // the pointer grab (wrap-safe where serials are 32 bits).
  bool BeforeGrab(unsigned long serial) const { return static_cast<long>(serial - grab_serial_) < 0; }

  // An XTest pointer says it moves relatively, yet its absolute moves carry
  // screen positions in their raw events: it counts as not relative, and
  // its motion is taken from the core events.
  bool IsRelative(int id) {
    if (auto it = rel_dev_.find(id); it != rel_dev_.end()) return it->second == 1;
    bool rel = false;
    int n = 0;
    XIDeviceInfo* info = x_.XIQueryDevice(dpy_, id, &n);
    for (int i = 0; info && i < n && !rel; ++i) {
      if (IsXTestDevice(info[i])) break;
      for (int c = 0; c < info[i].num_classes; ++c) {
        const XIAnyClassInfo* any = info[i].classes[c];
        if (!any || any->type != XIValuatorClass) continue;
        const auto* v = reinterpret_cast<const XIValuatorClassInfo*>(any);
        if (v->number == 0 && v->mode == XIModeRelative) rel = true;
      }
    }
    if (info) x_.XIFreeDeviceInfo(info);
    rel_dev_[id] = rel ? 1 : 2;
    return rel;
  }

  void RawMove(const XIRawEvent& raw) {
    const XIValuatorState& v = raw.valuators;
    if (v.mask_len <= 0 || !v.mask || !v.values) return;
    // The values hold one entry per set bit, in bit order: axes 0 and 1 come
    // first when present.
    double d[2] = {0, 0};
    int next = 0;
    for (int axis = 0; axis < 2; ++axis) {
      if (XIMaskIsSet(v.mask, axis)) d[axis] = v.values[next++];
    }
    last_rel_ = Clock::now();
    const auto [ix, iy] = rel_.Add(d[0], d[1]);
    if (ix != 0 || iy != 0) h_.OnMouseMove(Clamp32(park_.x + ix), Clamp32(park_.y + iy));
  }

  void ButtonEvent(unsigned b, bool down) {
    using input::Button;
    switch (b) {
      case 1:
        h_.OnMouseButton(Button::Left, down);
        break;
      case 2:
        h_.OnMouseButton(Button::Middle, down);
        break;
      case 3:
        h_.OnMouseButton(Button::Right, down);
        break;
      case 8:
        h_.OnMouseButton(Button::X1, down);
        break;
      case 9:
        h_.OnMouseButton(Button::X2, down);
        break;
      // Wheel clicks: one notch per press, nothing on release.
      case 4:
        if (down) h_.OnWheel(0, input::kWheelNotch);
        break;
      case 5:
        if (down) h_.OnWheel(0, -input::kWheelNotch);
        break;
      case 6:
        if (down) h_.OnWheel(-input::kWheelNotch, 0);
        break;
      case 7:
        if (down) h_.OnWheel(input::kWheelNotch, 0);
        break;
      default:
        break;
    }
  }

  // A key event of the keyboard grab. While captured it is the user's input
  // for the peer. Once home, the grab is kept only for keys still held from
  // the capture, and these events report the keys instead of the raw ones.
  void CoreKey(unsigned code, bool down) {
    if (code < held_.size()) held_[code] = down;
    if (captured_) {
      Key(code, down);
      return;
    }
    if (!keyboard_kept_) return;  // sent before the grab ended
    FlushMove();
    Key(code, down);
    KeepKeyboardWhileHeld();
    x_.XFlush(dpy_);
  }

  // Ends the kept keyboard grab once no key pressed under the grab is still
  // down.
  void KeepKeyboardWhileHeld() {
    if (!keyboard_kept_ || held_.any()) return;
    keyboard_kept_ = false;
    x_.XUngrabKeyboard(dpy_, CurrentTime);
  }

  void Key(unsigned code, bool down) {
    if (code < 8) return;
    const uint32_t usage = keymap::FromLinux(code - 8);
    if (usage == 0) return;
    input::Key key;
    key.usage = usage;
    h_.OnKey(key, down);
  }

  input::Handler& h_;
  Hooks& hooks_;
  const X11Session& session_;
  // X thread only: everything below belongs to the thread that runs the
  // loop; other threads reach it through the request queue of hooks_.
  base::ThreadChecker thread_;
  const X11Lib& x_;
  Display* const dpy_;
  const Window root_;
  int xi_op_ = 0;
  std::unordered_set<int> xtest_;
  bool captured_ = false;
  // Home again, but the keyboard grab is kept until held_ is empty.
  bool keyboard_kept_ = false;
  std::bitset<256> held_;        // X key codes pressed under the keyboard grab
  int park_x_ = 0, park_y_ = 0;  // root coordinates
  geom::Point park_;             // desktop coordinates
  int cur_x_ = 0, cur_y_ = 0;
  bool warp_pending_ = false;
  std::unordered_map<int, int8_t> rel_dev_;
  RelativeMotion rel_;
  Clock::time_point last_rel_{};
  unsigned long grab_serial_ = 0;  // the serial of the pointer grab request
  unsigned hk_code_ = 0;
  unsigned hk_mask_ = 0;
  bool moved_ = false;
  std::vector<Req> taken_;
  base::TaskGroup tasks_;
};

// The wake pipe, both ends non-blocking and close-on-exec.
struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (w >= 0) close(w);
    if (r >= 0) close(r);
  }
};

void Drain(int fd) {
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

class X11CaptureImpl final : public X11Capture {
 public:
  explicit X11CaptureImpl(std::shared_ptr<X11Session> session) : session_(std::move(session)) {}

  // input::Capture
  base::Result<void> Run(input::Handler& handler, std::stop_token stop) override;
  void Grab(std::int32_t x, std::int32_t y) override { Do(X11Request::kGrab, x, y); }
  void Release() override { Do(X11Request::kRelease, 0, 0); }
  void Warp(std::int32_t x, std::int32_t y) override {
    if (!Do(X11Request::kWarp, x, y)) session_->WarpDirect(x, y);
  }
  void SetHotkey(std::uint32_t mods, std::uint32_t usage) override {
    // Only these three exist; a wider mask must not turn into other
    // modifiers when it is narrowed.
    const auto known = static_cast<std::uint8_t>(mods & (core::ModCtrl | core::ModAlt | core::ModShift));
    {
      std::lock_guard lock(hooks_.mu);
      hooks_.hotkey = core::Hotkey{known, usage};
    }
    Do(X11Request::kHotkey, 0, 0);
  }
  // X11 needs no pointer barriers: the grab keeps the pointer on this screen.
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}

  // X11Capture
  bool Do(X11Request kind, std::int32_t x, std::int32_t y) override;
  core::Hotkey Hotkey() const override {
    std::lock_guard lock(hooks_.mu);
    return hooks_.hotkey;
  }
  X11LoopCounts Counts() const override {
    return X11LoopCounts{hooks_.wakes.load(std::memory_order_relaxed),
                         hooks_.raw_events.load(std::memory_order_relaxed)};
  }
  void SetInjected(std::function<bool(std::string_view)> injected) { hooks_.injected = std::move(injected); }

 private:
  const std::shared_ptr<X11Session> session_;
  mutable Hooks hooks_;
};

base::Result<void> X11CaptureImpl::Run(input::Handler& handler, std::stop_token stop) {
  if (auto r = LoadX11(); !r) return r;
  std::unique_ptr<X11Conn> conn = X11Conn::Open();
  if (!conn) return base::Fail(Text(i18n::T("X 화면에 연결하지 못했습니다(DISPLAY 확인)")));
  const X11Lib& x = X11();
  Loop loop(handler, *conn, hooks_, *session_);
  // Whatever happens below, the tasks end before the handler may go away,
  // and the capture is released before the connection closes.
  struct Finish {
    Loop& loop;
    Hooks& hooks;
    X11Session& session;
    ~Finish() {
      bool was_running = false;
      {
        std::lock_guard lock(hooks.mu);
        if (hooks.loop == &loop) {
          was_running = true;
          hooks.running = false;
          hooks.loop = nullptr;
          hooks.tid = {};
          hooks.wake_w = -1;
          hooks.queue.clear();
        }
      }
      loop.ReleaseAll();
      loop.JoinTasks();
      if (was_running) session.EndLoop();
    }
  };
  if (auto r = loop.Init(); !r) return r;

  Pipe pipe;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return base::Fail(base::Error::FromSyscall("pipe2", errno));
  pipe.r = fds[0];
  pipe.w = fds[1];
  Finish finish{loop, hooks_, *session_};
  // Another loop is running on this desktop, of this object or another: its
  // requests are not ours to take, nor its grabs.
  if (!session_->StartLoop()) return base::Fail(Text(i18n::T("입력 감지가 이미 실행 중입니다")));
  {
    std::lock_guard lock(hooks_.mu);
    hooks_.wake_w = pipe.w;
    hooks_.running = true;
    hooks_.queue.clear();  // requests left from an earlier run
    hooks_.loop = &loop;
    hooks_.tid = std::this_thread::get_id();
  }
  // Wakes the wait at once when the run is stopped.
  std::stop_callback wake_on_stop(stop, [w = pipe.w] { [[maybe_unused]] auto n = write(w, "s", 1); });

  const int xfd = x.XConnectionNumber(conn->Dpy());
  XEvent ev;
  for (;;) {
    if (stop.stop_requested()) return {};
    if (conn->Dead()) return base::Fail(Text(i18n::T("X 화면과의 연결이 끊어졌습니다")));
    loop.DoRequests();
    while (!conn->Dead() && x.XPending(conn->Dpy()) > 0) {
      x.XNextEvent(conn->Dpy(), &ev);
      loop.Handle(ev);
    }
    loop.FlushMove();
    loop.DoRequests();
    if (conn->Dead()) continue;
    if (x.XPending(conn->Dpy()) > 0) continue;
    pollfd pfd[2] = {{xfd, POLLIN, 0}, {pipe.r, POLLIN, 0}};
    if (poll(pfd, 2, kWaitForever) < 0 && errno != EINTR) return base::Fail(base::Error::FromSyscall("poll", errno));
    hooks_.wakes.fetch_add(1, std::memory_order_relaxed);
    // Most wake-ups come from the server alone; reading the empty pipe then
    // would be one system call per event for nothing.
    if (pfd[1].revents != 0) Drain(pipe.r);
  }
}

bool X11CaptureImpl::Do(X11Request kind, int32_t x, int32_t y) {
  std::unique_lock lock(hooks_.mu);
  if (!hooks_.running) return false;
  if (hooks_.loop && hooks_.tid == std::this_thread::get_id()) {
    Loop* loop = hooks_.loop;
    lock.unlock();
    loop->Apply(Req{kind, x, y});
    return true;
  }
  hooks_.queue.push_back(Req{kind, x, y});
  [[maybe_unused]] auto n = write(hooks_.wake_w, "r", 1);  // a full pipe already wakes the loop
  return true;
}

}  // namespace

std::shared_ptr<X11Capture> NewX11Capture(std::shared_ptr<X11Session> session) {
  return std::make_shared<X11CaptureImpl>(std::move(session));
}

std::shared_ptr<X11Capture> NewX11Capture(std::shared_ptr<X11Session> session,
                                          std::function<bool(std::string_view device_name)> injected) {
  auto capture = std::make_shared<X11CaptureImpl>(std::move(session));
  capture->SetInjected(std::move(injected));
  return capture;
}

}  // namespace platform
