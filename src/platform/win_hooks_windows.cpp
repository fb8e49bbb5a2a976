#include "platform/win_hooks_windows.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/check.h"
#include "base/thread_checker.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/procs_windows.h"
#include "platform/win_input_codes.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// The quit message may fail to post (a full queue); it is tried this often,
// this far apart.
constexpr int kQuitTries = 20;
constexpr auto kQuitGap = 50ms;

// The handler of the running loop, or null. The system calls the hook
// procedures without a context argument, so the loop leaves its handler
// here. Written by RunHooks on the hook thread before the hooks go in and
// after they are out, and read only by the hook procedures on that same
// thread: it needs no lock.
input::Handler* g_handler = nullptr;
// The hook thread of the running loop; detached between loops.
base::ThreadChecker g_hook_thread;

bool tagged(ULONG_PTR extra) { return extra == static_cast<ULONG_PTR>(kInjectMagic); }

LRESULT CALLBACK mouseProc(int code, WPARAM wparam, LPARAM lparam) {
  KP_DCHECK_ON_THREAD(g_hook_thread);
  if (code == HC_ACTION && g_handler != nullptr) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lparam);
    if (!tagged(m->dwExtraInfo) &&
        HandleMouse(*g_handler, static_cast<std::uint32_t>(wparam), m->pt.x, m->pt.y, m->mouseData)) {
      return 1;
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK keyboardProc(int code, WPARAM wparam, LPARAM lparam) {
  KP_DCHECK_ON_THREAD(g_hook_thread);
  if (code == HC_ACTION && g_handler != nullptr) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    // Whether the message says key or system key does not matter: the
    // flags tell a press from a release.
    if (!tagged(k->dwExtraInfo) && g_handler->OnKey(WindowsKey(k->vkCode, k->scanCode, k->flags), KeyDown(k->flags))) {
      return 1;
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
  KP_DCHECK(!g_hook_thread.Attached());
  g_hook_thread.Attach();
  g_handler = &handler;
  const DWORD thread_id = GetCurrentThreadId();
  HMODULE module = GetModuleHandleW(nullptr);
  // Gives the thread its message queue now, so that a quit message posted
  // before the first fetch waits there instead of failing.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  auto leave = [] {
    g_handler = nullptr;
    g_hook_thread.Detach();
  };

  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouseProc, module, 0);
  if (mouse == nullptr) {
    const DWORD err = ::GetLastError();
    leave();
    return base::Fail(i18n::Errf("마우스 감지 실패: %v", base::win::ErrorText(err)));
  }
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboardProc, module, 0);
  if (keyboard == nullptr) {
    const DWORD err = ::GetLastError();
    UnhookWindowsHookEx(mouse);
    leave();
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
  leave();
  return {};
}

}  // namespace platform::win
