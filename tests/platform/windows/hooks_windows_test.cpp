#include "platform/windows/hooks_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/win_procs.h"
#include "base/win_text.h"
#include "core/rig.h"
#include "i18n/i18n.h"
#include "keymap/usage.h"
#include "platform/hook_recorder.h"
#include "platform/recording_handler.h"
#include "platform/windows/injector_windows.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

using namespace std::chrono_literals;

// The hook calls of the system, faked. The loop runs on the test's thread or
// one it starts; the fake answers are set up before the loop starts and read
// back after it ended, so they need no lock.
struct Hooks {
  HOOKPROC mouse = nullptr;
  HOOKPROC keyboard = nullptr;
  HINSTANCE module = nullptr;
  std::atomic<DWORD> hook_thread{0};
  // SetWindowsHookExW fails for this hook kind with this error.
  int refuse = -1;
  DWORD refuse_error = 0;
  std::vector<std::string> calls;
  // Played by the first fake fetch, which then answers `fetch_answer`.
  std::function<void()> script;
  BOOL fetch_answer = 0;
};
Hooks* g_hooks = nullptr;

constexpr LRESULT kNextAnswer = 77;
const auto kMouseHook = reinterpret_cast<HHOOK>(0x14);
const auto kKeyboardHook = reinterpret_cast<HHOOK>(0x13);

HHOOK WINAPI fakeSetHook(int id, HOOKPROC proc, HINSTANCE module, DWORD thread) {
  g_hooks->calls.push_back("set " + std::to_string(id) + " thread " + std::to_string(thread));
  if (id == g_hooks->refuse) {
    ::SetLastError(g_hooks->refuse_error);
    return nullptr;
  }
  g_hooks->module = module;
  g_hooks->hook_thread = ::GetCurrentThreadId();
  (id == WH_MOUSE_LL ? g_hooks->mouse : g_hooks->keyboard) = proc;
  return id == WH_MOUSE_LL ? kMouseHook : kKeyboardHook;
}

BOOL WINAPI fakeUnhook(HHOOK hook) {
  g_hooks->calls.push_back(hook == kMouseHook      ? "unhook mouse"
                           : hook == kKeyboardHook ? "unhook keyboard"
                                                   : "unhook ?");
  return TRUE;
}

LRESULT WINAPI fakeNext(HHOOK, int, WPARAM, LPARAM) { return kNextAnswer; }

BOOL WINAPI fakeFetch(LPMSG, HWND, UINT, UINT) {
  g_hooks->calls.push_back("fetch");
  if (g_hooks->script) std::exchange(g_hooks->script, nullptr)();
  return g_hooks->fetch_answer;
}

// Puts the fakes in place: the hooks are never really installed.
class FakeHooks {
 public:
  explicit FakeHooks(bool fake_fetch = true) {
    g_hooks = &hooks;
    if (fake_fetch) fetch_.emplace(win::GetMessageW, &fakeFetch);
  }
  ~FakeHooks() { g_hooks = nullptr; }
  Hooks hooks;

 private:
  base::win::ScopedProcOverride<decltype(win::SetWindowsHookExW)> set_{win::SetWindowsHookExW, &fakeSetHook};
  base::win::ScopedProcOverride<decltype(win::UnhookWindowsHookEx)> unhook_{win::UnhookWindowsHookEx, &fakeUnhook};
  base::win::ScopedProcOverride<decltype(win::CallNextHookEx)> next_{win::CallNextHookEx, &fakeNext};
  std::optional<base::win::ScopedProcOverride<decltype(win::GetMessageW)>> fetch_;
};

using Recorder = testing::HookRecorder;

TEST(WinHooks, ReportsEventsAndSwallowsWhatTheHandlerAsks) {
  struct Event {
    bool mouse;
    int code;
    WPARAM msg;
    DWORD a, b, flags;  // mouse: x, y, data; key: vk, scan, flags
    ULONG_PTR extra;
    bool swallow;
    const char* want;  // the handler's line; empty: not reported
    LRESULT result;
  };
  const Event events[] = {
      {true, HC_ACTION, WM_MOUSEMOVE, static_cast<DWORD>(-20), 30, 0, 0, false, "move -20,30", kNextAnswer},
      {true, HC_ACTION, WM_MOUSEMOVE, 5, 6, 0, 0, true, "move 5,6", 1},
      {true, HC_ACTION, WM_XBUTTONDOWN, 0, 0, 0x20000, 0, true, "button 5 down", 1},
      {true, HC_ACTION, WM_MOUSEHWHEEL, 0, 0, 0x780000, 0, false, "wheel 120,0", kNextAnswer},
      {true, HC_ACTION, WM_MOUSEMOVE, 1, 2, 0, kInjectMagic, true, "", kNextAnswer},
      {true, HC_ACTION, WM_MOUSEMOVE, 1, 2, 0, 0x1234, false, "move 1,2", kNextAnswer},  // other software's tag
      {true, 3, WM_MOUSEMOVE, 1, 2, 0, 0, true, "", kNextAnswer},                        // not an action to process
      {true, HC_ACTION, WM_NCMOUSEMOVE, 1, 2, 0, 0, true, "", kNextAnswer},
      {false, HC_ACTION, WM_KEYDOWN, 0x41, 0x1E, 0, 0, true, "key 70004 vk 41 scan 1e down", 1},
      {false, HC_ACTION, WM_SYSKEYUP, 0xA5, 0x38, 0x81, 0, false, "key 700e6 vk a5 scan e038 up", kNextAnswer},
      {false, HC_ACTION, WM_KEYDOWN, 0xA2, 0x21D, 0, 0, true, "key 0 vk 0 scan 0 down", 1},
      {false, HC_ACTION, WM_KEYDOWN, 0x41, 0x1E, 0x10, kInjectMagic, true, "", kNextAnswer},
      {false, 1, WM_KEYDOWN, 0x41, 0x1E, 0, 0, true, "", kNextAnswer},
  };
  FakeHooks fake;
  Recorder rec;
  std::vector<std::string> want_lines;
  std::vector<LRESULT> results;
  fake.hooks.script = [&] {
    for (const Event& e : events) {
      rec.swallow = e.swallow;
      if (*e.want != '\0') want_lines.push_back(e.want);
      if (e.mouse) {
        MSLLHOOKSTRUCT m{};
        m.pt = {static_cast<LONG>(e.a), static_cast<LONG>(e.b)};
        m.mouseData = e.flags;
        m.dwExtraInfo = e.extra;
        results.push_back(fake.hooks.mouse(e.code, e.msg, reinterpret_cast<LPARAM>(&m)));
      } else {
        KBDLLHOOKSTRUCT k{};
        k.vkCode = e.a;
        k.scanCode = e.b;
        k.flags = e.flags;
        k.dwExtraInfo = e.extra;
        results.push_back(fake.hooks.keyboard(e.code, e.msg, reinterpret_cast<LPARAM>(&k)));
      }
    }
  };
  ASSERT_TRUE(RunHooks(rec, std::stop_token()).has_value());
  EXPECT_EQ(rec.lines, want_lines);
  ASSERT_EQ(results.size(), std::size(events));
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], events[i].result) << i << " " << events[i].want;
  EXPECT_EQ(fake.hooks.calls, (std::vector<std::string>{"set 14 thread 0", "set 13 thread 0", "fetch",
                                                        "unhook keyboard", "unhook mouse"}));
  EXPECT_EQ(fake.hooks.module, ::GetModuleHandleW(nullptr));

  // After the loop the procedures report nothing: no handler is set.
  MSLLHOOKSTRUCT m{};
  EXPECT_EQ(fake.hooks.mouse(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&m)), kNextAnswer);
  EXPECT_EQ(rec.lines.size(), want_lines.size());
}

TEST(WinHooks, AHookThatCannotBeInstalledIsATranslatedErrorAndLeavesNothing) {
  struct Case {
    int refuse;
    const char* format;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {WH_MOUSE_LL, "마우스 감지 실패: %v", {"set 14 thread 0"}},
      {WH_KEYBOARD_LL, "키보드 감지 실패: %v", {"set 14 thread 0", "set 13 thread 0", "unhook mouse"}},
  };
  for (const Case& c : cases) {
    FakeHooks fake;
    fake.hooks.refuse = c.refuse;
    fake.hooks.refuse_error = ERROR_ACCESS_DENIED;
    Recorder rec;
    auto r = RunHooks(rec, std::stop_token());
    ASSERT_FALSE(r.has_value()) << c.format;
    const std::string reason = base::win::ErrorText(ERROR_ACCESS_DENIED);
    EXPECT_EQ(r.error().Text(), i18n::Errf(c.format, reason).Text());
    EXPECT_NE(r.error().Text().find(reason), std::string::npos) << r.error().Text();
    EXPECT_EQ(fake.hooks.calls, c.calls);
  }
  // A failed start leaves the hook thread free for the next loop.
  FakeHooks fake;
  Recorder rec;
  EXPECT_TRUE(RunHooks(rec, std::stop_token()).has_value());
}

TEST(WinHooks, AFailingFetchEndsTheLoopWithoutError) {
  FakeHooks fake;
  fake.hooks.fetch_answer = -1;
  Recorder rec;
  EXPECT_TRUE(RunHooks(rec, std::stop_token()).has_value());
  EXPECT_EQ(fake.hooks.calls.back(), "unhook mouse");
}

// The system's key state, faked: which keys it counts as held. The hook
// tests below play what reaches the system, or what wine makes of it, by
// hand.
std::array<bool, 256> g_system_held{};

SHORT WINAPI fakeSystemKeyState(int vk) {
  return vk >= 0 && vk < 256 && g_system_held[static_cast<size_t>(vk)] ? static_cast<SHORT>(0x8000) : 0;
}

// Plays one key event through the keyboard hook procedure; answers whether
// the event was swallowed.
bool playKey(Hooks& hooks, DWORD vk, DWORD scan, bool down) {
  KBDLLHOOKSTRUCT k{};
  k.vkCode = vk;
  k.scanCode = scan;
  k.flags = down ? 0 : LLKHF_UP;
  return hooks.keyboard(HC_ACTION, down ? WM_KEYDOWN : WM_KEYUP, reinterpret_cast<LPARAM>(&k)) == 1;
}

// A key release the handler swallows still reaches the system when the
// system counts its key as held: its press reached the system, and the key
// would otherwise stay held there. Presses, and releases of keys the system
// counts as up, go as the handler says.
TEST(WinHooks, AReleaseReachesTheSystemWhenItsPressDid) {
  struct Case {
    const char* name;
    bool down;
    bool handler_swallows;
    bool system_holds;
    bool swallowed;
  };
  const Case cases[] = {
      {"a release whose press was kept from the system", false, true, false, true},
      {"a release whose press reached the system", false, true, true, false},
      {"a release the handler passes on", false, false, true, false},
      {"a release the handler passes on, key up", false, false, false, false},
      {"a press the handler swallows", true, true, false, true},
      {"a repeated press the handler swallows", true, true, true, true},
  };
  base::win::ScopedProcOverride state(win::GetAsyncKeyState, &fakeSystemKeyState);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHooks fake;
    Recorder rec;
    rec.swallow = c.handler_swallows;
    g_system_held = {};
    g_system_held[VK_F12] = c.system_holds;
    bool swallowed = false;
    fake.hooks.script = [&] { swallowed = playKey(fake.hooks, VK_F12, 0x58, c.down); };
    ASSERT_TRUE(RunHooks(rec, std::stop_token()).has_value());
    EXPECT_EQ(swallowed, c.swallowed);
    EXPECT_EQ(rec.lines, std::vector<std::string>{std::string("key 70045 vk 7b scan 58 ") + (c.down ? "down" : "up")});
  }
}

// The cursor-return hotkey pressed while this computer controls a peer, with
// the Controller itself behind the hooks: Ctrl goes to the peer, F12 brings
// control home, and afterwards the system counts neither key as held,
// whether the presses were kept from it (as the hooks asked) or reached it
// all the same (a hook call that took too long, or wine marking the keys
// held at the X server as down when the cursor cover hides).
TEST(WinHooks, TheReturnHotkeyLeavesNoKeyHeldInTheSystem) {
  struct Case {
    const char* name;
    // The presses reach the system whatever the hooks answer.
    bool presses_reach_the_system;
  };
  const Case cases[] = {{"presses kept from the system", false}, {"presses that reached the system", true}};
  base::win::ScopedProcOverride state(win::GetAsyncKeyState, &fakeSystemKeyState);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHooks fake;
    coretest::Rig rig;
    coretest::Peer peer = rig.Add({});
    g_system_held = {};
    std::vector<std::string> swallowed;
    // The system applies what the hooks pass on, and here also the presses
    // the hooks swallowed.
    const auto key = [&](DWORD vk, DWORD scan, bool down, const char* name) {
      const bool kept = playKey(fake.hooks, vk, scan, down);
      if (kept) swallowed.push_back(std::string(name) + (down ? " down" : " up"));
      if (!kept || (down && c.presses_reach_the_system)) g_system_held[vk] = down;
    };
    fake.hooks.script = [&] {
      // Over the right edge into the peer.
      MSLLHOOKSTRUCT m{};
      m.pt = {1919, 540};
      fake.hooks.mouse(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&m));
      ASSERT_TRUE(rig.c->Remote());
      key(VK_LCONTROL, 0x1D, true, "ctrl");
      key(VK_F12, 0x58, true, "f12");
      EXPECT_FALSE(rig.c->Remote());
      key(VK_F12, 0x58, false, "f12");
      key(VK_LCONTROL, 0x1D, false, "ctrl");
    };
    ASSERT_TRUE(RunHooks(*rig.c, std::stop_token()).has_value());
    EXPECT_FALSE(g_system_held[VK_LCONTROL]);
    EXPECT_FALSE(g_system_held[VK_F12]);
    // The peer had Ctrl and gave it back; F12 never reached it.
    const std::vector<std::string> sent = peer.sink->Lines();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "key 0x0700e0/0xa2/0x001d down"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "key 0x0700e0/0xa2/0x001d up"), sent.end());
    for (const std::string& line : sent) EXPECT_EQ(line.find("0x070045"), std::string::npos) << line;
    // What the system never saw the press of, it does not see the release
    // of either.
    const std::vector<std::string> want = c.presses_reach_the_system
                                              ? std::vector<std::string>{"ctrl down", "f12 down"}
                                              : std::vector<std::string>{"ctrl down", "f12 down", "f12 up", "ctrl up"};
    EXPECT_EQ(swallowed, want);
  }
}

// Runs the loop with the real message fetch on a thread of its own.
struct Loop {
  Recorder rec;
  std::stop_source stop;
  std::atomic<bool> ended{false};
  base::Result<void> result;
  std::jthread thread{[this] {
    result = RunHooks(rec, stop.get_token());
    ended = true;
  }};

  bool WaitEnded(std::chrono::milliseconds limit = 10s) {
    for (auto waited = 0ms; waited < limit; waited += 10ms) {
      if (ended) return true;
      std::this_thread::sleep_for(10ms);
    }
    return ended;
  }
};

TEST(WinHooks, StopEndsTheLoopAlsoWhenItFiredBeforeTheFetch) {
  for (bool early : {false, true}) {
    FakeHooks fake(/*fake_fetch=*/false);
    std::stop_source stop;
    if (early) stop.request_stop();
    Recorder rec;
    std::jthread stopper;
    if (!early) {
      stopper = std::jthread([&] {
        while (fake.hooks.hook_thread == 0) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
      });
    }
    EXPECT_TRUE(RunHooks(rec, stop.get_token()).has_value()) << early;
    EXPECT_EQ(fake.hooks.calls.back(), "unhook mouse") << early;
  }
}

// PostThreadMessageW fails this many times before it reaches the system.
std::atomic<int> g_post_refusals{0};
std::atomic<int> g_posts{0};
BOOL WINAPI fakePost(DWORD thread, UINT msg, WPARAM w, LPARAM l) {
  ++g_posts;
  if (g_post_refusals.fetch_sub(1) > 0) {
    ::SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  return win::PostThreadMessageW.Real()(thread, msg, w, l);
}

TEST(WinHooks, TheQuitMessageIsTriedTwentyTimes) {
  FakeHooks fake(/*fake_fetch=*/false);
  base::win::ScopedProcOverride<decltype(win::PostThreadMessageW)> post(win::PostThreadMessageW, &fakePost);
  {
    // Three refusals, then the fourth post ends the loop.
    g_post_refusals = 3;
    g_posts = 0;
    std::stop_source stop;
    stop.request_stop();
    Recorder rec;
    EXPECT_TRUE(RunHooks(rec, stop.get_token()).has_value());
    EXPECT_EQ(g_posts, 4);
  }
  {
    // Twenty refusals: the stopper gives up and the loop runs on until the
    // next quit message.
    g_post_refusals = 1000;
    g_posts = 0;
    Loop loop;
    while (fake.hooks.hook_thread == 0) std::this_thread::sleep_for(1ms);
    loop.stop.request_stop();
    while (g_posts < 20) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(g_posts, 20);
    EXPECT_FALSE(loop.ended);
    g_post_refusals = 0;
    ASSERT_NE(win::PostThreadMessageW.Real()(fake.hooks.hook_thread, WM_QUIT, 0, 0), 0);
    ASSERT_TRUE(loop.WaitEnded());
    EXPECT_TRUE(loop.result.has_value());
  }
}

// The real hooks under the test's display: input that other software
// injects is reported, input this program injected (tagged) is not.
TEST(WinHooks, RealHooksPassTaggedInputOnUnreported) {
  testing_x11::RecordingHandler rec;
  std::atomic<bool> ended{false};
  base::Result<void> result;
  // The loop ends on the thread's own stop, also when a check below ends
  // the test early.
  std::jthread loop([&](std::stop_token stop) {
    result = RunHooks(rec, stop);
    ended = true;
  });
  const VirtualScreen v = ReadVirtualScreen();
  ASSERT_GT(v.w, 400);
  ASSERT_GT(v.h, 300);
  const auto move = [&](int x, int y, ULONG_PTR tag) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = Normalize(x - v.x, v.w);
    in.mi.dy = Normalize(y - v.y, v.h);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    in.mi.dwExtraInfo = tag;
    ::SendInput(1, &in, sizeof in);
  };
  // By scan code with the virtual key alongside, as the injector sends.
  const auto key = [](WORD vk, WORD scan, bool down, ULONG_PTR tag) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = KEYEVENTF_SCANCODE | (down ? 0 : KEYEVENTF_KEYUP);
    in.ki.dwExtraInfo = tag;
    ::SendInput(1, &in, sizeof in);
  };
  // The hooks go in on the loop's thread: until then nothing is reported,
  // so untagged moves are sent (to two points in turn, so that each one is
  // a motion) until one is.
  bool seen = false;
  for (int i = 0; i < 100 && !seen && !ended; ++i) {
    move(v.x + 101 + i % 2, v.y + 102, 0);
    seen = !rec.WaitLast("move ", 100ms).empty();
  }
  ASSERT_TRUE(seen) << "the hooks never saw injected input";
  move(v.x + 201, v.y + 202, kInjectMagic);
  key(VK_F23, 0x6E, true, kInjectMagic);
  key(VK_F23, 0x6E, false, kInjectMagic);
  key(VK_F24, 0x76, true, 0x1234);
  key(VK_F24, 0x76, false, 0x1234);
  move(v.x + 301, v.y + 302, 0);
  EXPECT_TRUE(rec.WaitLine("move " + std::to_string(v.x + 301) + "," + std::to_string(v.y + 302)));
  const std::string f24 = "key 0x070073";
  EXPECT_TRUE(rec.WaitLine(f24 + " up +win"));
  for (const std::string& line : rec.Lines()) {
    EXPECT_EQ(line.find(std::to_string(v.x + 201)), std::string::npos) << line;
    EXPECT_EQ(line.find("0x070072"), std::string::npos) << line;  // F23
  }
  loop.request_stop();
  loop.join();
  EXPECT_TRUE(result.has_value());
}

}  // namespace
}  // namespace platform::win
