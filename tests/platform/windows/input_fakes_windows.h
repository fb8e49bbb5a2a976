// Fakes of the Win32 input calls for the tests of the Windows input layer,
// put in place of the procedure table's entries (base::win::ScopedProcOverride).
// They record what the code under test sends instead of moving the real
// pointer or typing on the test machine. The system calls them from any
// thread (the cover thread sends its zero moves), so the records are locked.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/win_procs.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/procs_windows.h"

namespace platform::win::testing {

// Everything SendInput and SetCursorPos were given, in order.
class InputLog {
 public:
  static InputLog& Get() {
    static InputLog log;
    return log;
  }

  struct Warp {
    int x, y;
    bool operator==(const Warp&) const = default;
  };

  void Clear() {
    std::lock_guard lock(mu_);
    inputs_.clear();
    warps_.clear();
    sizes_.clear();
  }
  std::vector<INPUT> Inputs() {
    std::lock_guard lock(mu_);
    return inputs_;
  }
  std::vector<Warp> Warps() {
    std::lock_guard lock(mu_);
    return warps_;
  }
  // The record size of each SendInput call.
  std::vector<int> Sizes() {
    std::lock_guard lock(mu_);
    return sizes_;
  }
  // Waits until at least n records were sent; false after 10 s.
  bool WaitInputs(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return inputs_.size() >= n; });
  }

  static UINT WINAPI FakeSendInput(UINT count, LPINPUT inputs, int size) {
    InputLog& log = Get();
    {
      std::lock_guard lock(log.mu_);
      for (UINT i = 0; i < count; ++i) log.inputs_.push_back(inputs[i]);
      log.sizes_.push_back(size);
    }
    log.cv_.notify_all();
    return count;
  }
  static BOOL WINAPI FakeSetCursorPos(int x, int y) {
    InputLog& log = Get();
    std::lock_guard lock(log.mu_);
    log.warps_.push_back({x, y});
    return TRUE;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<INPUT> inputs_;
  std::vector<Warp> warps_;
  std::vector<int> sizes_;
};

// While it lives, SendInput and SetCursorPos only record.
class FakeInput {
 public:
  FakeInput() { InputLog::Get().Clear(); }
  ~FakeInput() { InputLog::Get().Clear(); }

 private:
  base::win::ScopedProcOverride<decltype(win::SendInput)> send_{win::SendInput, &InputLog::FakeSendInput};
  base::win::ScopedProcOverride<decltype(win::SetCursorPos)> warp_{win::SetCursorPos, &InputLog::FakeSetCursorPos};
};

// Whether `in` is the tagged zero relative move the cover sends.
inline bool IsZeroMove(const INPUT& in) {
  return in.type == INPUT_MOUSE && in.mi.dx == 0 && in.mi.dy == 0 && in.mi.mouseData == 0 &&
         in.mi.dwFlags == MOUSEEVENTF_MOVE && in.mi.dwExtraInfo == kInjectMagic;
}

}  // namespace platform::win::testing
