#include "platform/windows/injector_windows.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

#include "platform/windows/input_codes.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// How long the virtual-screen rectangle is trusted before it is read again.
constexpr auto kScreenFresh = 1s;

// Differences of peer coordinates are taken in 64 bits and brought back into
// range, so that no value a peer sends can overflow.
std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

class Injector final : public input::Injector {
 public:
  explicit Injector(const InjectorOptions& options)
      : set_cursor_(options.move_method == "setcursorpos"),
        clock_(options.clock != nullptr ? *options.clock : base::RealClock()) {}

  // input::Injector
  void MoveTo(std::int32_t x, std::int32_t y) override { moveWith(x, y, 0, 0); }

  void Button(input::Button button, bool down) override {
    if (const auto f = ButtonFields(button, down)) SendMouse(0, 0, f->data, f->flags);
  }

  // The press rides on the absolute move's record, so that the system
  // places it at the point it moves to.
  void PressAt(input::Button button, std::int32_t x, std::int32_t y) override {
    if (const auto f = ButtonFields(button, true)) moveWith(x, y, f->data, f->flags);
  }

  void Wheel(std::int32_t dx, std::int32_t dy) override {
    // A negative delta travels as its two's complement.
    if (dy != 0) SendMouse(0, 0, static_cast<std::uint32_t>(dy), kMouseWheel);
    if (dx != 0) SendMouse(0, 0, static_cast<std::uint32_t>(dx), kMouseHWheel);
  }

  void Key(const input::Key& key, bool down) override {
    const auto f = KeyFieldsOf(key, down, [](std::uint32_t code, std::uint32_t kind) {
      return static_cast<std::uint32_t>(MapVirtualKeyW(code, kind));
    });
    if (f) SendKey(f->vk, f->scan, f->flags);
  }

 private:
  // Moves to (x, y) with a button's data and flags in the same record, or,
  // where the pointer is placed with SetCursorPos, in the record after it.
  void moveWith(std::int32_t x, std::int32_t y, std::uint32_t data, std::uint32_t flags) {
    const VirtualScreen v = screen();
    if (set_cursor_ || v.w < 2 || v.h < 2) {
      WarpCursor(x, y);
      SendMouse(0, 0, data, kMouseMove | flags);
      return;
    }
    SendMouse(Normalize(clamp32(std::int64_t{x} - v.x), v.w), Normalize(clamp32(std::int64_t{y} - v.y), v.h), data,
              kMouseMove | kMouseVirtualDesk | kMouseAbsolute | flags);
  }

  // The cached virtual screen, read again when older than kScreenFresh.
  VirtualScreen screen() {
    std::lock_guard lock(mu_);
    const base::TimePoint now = clock_.Now();
    if (!filled_ || now - refreshed_ > kScreenFresh) {
      screen_ = ReadVirtualScreen();
      refreshed_ = now;
      filled_ = true;
    }
    return screen_;
  }

  const bool set_cursor_;
  base::Clock& clock_;
  std::mutex mu_;              // A leaf: taken under a Receiver's lock, never the other way.
  VirtualScreen screen_;       // Guarded by mu_.
  base::TimePoint refreshed_;  // Guarded by mu_.
  bool filled_ = false;        // Guarded by mu_.
};

}  // namespace

std::shared_ptr<input::Injector> NewInjector(const InjectorOptions& options) {
  return std::make_shared<Injector>(options);
}

void SendMouse(std::int32_t dx, std::int32_t dy, std::uint32_t data, std::uint32_t flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  in.mi.time = 0;
  in.mi.dwExtraInfo = kInjectMagic;
  SendInput(1, &in, sizeof in);
}

void SendKey(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = scan;
  in.ki.dwFlags = flags;
  in.ki.time = 0;
  in.ki.dwExtraInfo = kInjectMagic;
  SendInput(1, &in, sizeof in);
}

VirtualScreen ReadVirtualScreen() {
  return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

void WarpCursor(std::int32_t x, std::int32_t y) { SetCursorPos(x, y); }

}  // namespace platform::win
