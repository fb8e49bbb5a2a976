#include "platform/windows/hooks_windows.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/check.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// The quit message may fail to post (a full queue); it is tried this often,
// this far apart.
constexpr int kQuitTries = 20;
constexpr auto kQuitGap = 50ms;

// The running loop as its hook procedures see it. The system calls a
// low-level hook procedure with no argument of ours, so the procedures find
// the loop through one thread-local pointer: RunHooks owns the object on
// its stack, and the pointer is set while the object lives and only on the
// hook thread, the one thread on which the system calls the procedures. A
// thread-local keeps any other thread, and any later loop, from seeing it.
class ActiveLoop {
 public:
  explicit ActiveLoop(input::Handler& handler) : handler_(handler) {
    KP_DCHECK(current_ == nullptr);
    current_ = this;
  }
  ~ActiveLoop() { current_ = nullptr; }
  ActiveLoop(const ActiveLoop&) = delete;
  ActiveLoop& operator=(const ActiveLoop&) = delete;

  // The handler of the loop running on this thread, or null.
  static input::Handler* Handler() { return current_ != nullptr ? &current_->handler_ : nullptr; }

 private:
  static thread_local ActiveLoop* current_;
  input::Handler& handler_;
};

thread_local ActiveLoop* ActiveLoop::current_ = nullptr;

bool tagged(ULONG_PTR extra) { return extra == static_cast<ULONG_PTR>(kInjectMagic); }

LRESULT CALLBACK mouseProc(int code, WPARAM wparam, LPARAM lparam) {
  input::Handler* handler = ActiveLoop::Handler();
  if (code == HC_ACTION && handler != nullptr) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    if (!tagged(m->dwExtraInfo) &&
        HandleMouse(*handler, static_cast<std::uint32_t>(wparam), m->pt.x, m->pt.y, m->mouseData)) {
      return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Whether the system counts the key as held now. Inside the hook the state
// is still the one from before this event: the system updates it only for an
// event that passes the hooks.
bool systemHolds(DWORD vk) {
  return (static_cast<unsigned short>(GetAsyncKeyState(static_cast<int>(vk))) & 0x8000U) != 0;
}

LRESULT CALLBACK keyboardProc(int code, WPARAM wparam, LPARAM lparam) {
  input::Handler* handler = ActiveLoop::Handler();
  if (code == HC_ACTION && handler != nullptr) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    // Whether the message says key or system key does not matter: the
    // flags tell a press from a release.
    const bool down = KeyDown(k->flags);
    if (!tagged(k->dwExtraInfo) && handler->OnKey(WindowsKey(k->vkCode, k->scanCode, k->flags), down)) {
      // A key's press and its release reach the system both or neither.
      // The handler keeps a release from the system when it kept the press,
      // but the press may have reached the system all the same: the system
      // passes an event on when a hook answers too late, and wine marks
      // the keys held at the X server as down when one of its windows gains
      // the pointer or the focus (as when the cursor cover hides on the
      // way home). Kept, that release would leave the key held there until
      // it is pressed again.
      if (down || !systemHolds(k->vkCode)) return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Ends the hook loop from outside: waits for `stop` or for the loop's own
// end, and on stop posts the quit message to the hook thread. Its thread is
// joined before RunHooks returns.
class Stopper {
 public:
  Stopper(DWORD hook_thread, std::stop_token stop) : thread_([this, hook_thread, stop] { run(hook_thread, stop); }) {}
  ~Stopper() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }

 private:
  void run(DWORD hook_thread, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (cv_.wait(lock, stop, [this] { return done_; })) return;
    for (int i = 0; i < kQuitTries; ++i) {
      if (PostThreadMessageW(hook_thread, WM_QUIT, 0, 0) != 0) return;
      if (cv_.wait_for(lock, kQuitGap, [this] { return done_; })) return;
    }
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  bool done_ = false;  // Guarded by mu_.
  // Last, so it starts after the state above exists and is joined (by its
  // destructor, after ~Stopper's body set done_) before that state goes.
  std::jthread thread_;
};

}  // namespace

base::Result<void> RunHooks(input::Handler& handler, std::stop_token stop) {
  const ActiveLoop loop(handler);
  const DWORD thread_id = GetCurrentThreadId();
  HMODULE module = GetModuleHandleW(nullptr);
  // Gives the thread its message queue now, so that a quit message posted
  // before the first fetch waits there instead of failing.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseProc, module, 0);
  if (mouse == nullptr) {
    const DWORD err = ::GetLastError();
    return base::Fail(i18n::Errf("마우스 감지 실패: %v", base::win::ErrorText(err)));
  }
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardProc, module, 0);
  if (keyboard == nullptr) {
    const DWORD err = ::GetLastError();
    UnhookWindowsHookEx(mouse);
    return base::Fail(i18n::Errf("키보드 감지 실패: %v", base::win::ErrorText(err)));
  }

  {
    Stopper stopper(thread_id, stop);
    // Nothing is translated or dispatched: the system calls the hook
    // procedures from inside the fetch. 0 is the quit message, -1 a failure.
    while (true) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0 || got == -1) break;
    }
  }
  UnhookWindowsHookEx(keyboard);
  UnhookWindowsHookEx(mouse);
  return {};
}

}  // namespace platform::win
