// Keeping a Windows computer and its display awake, the display's sleep
// state, powering the computer off and telling a power-off from a restart
// while the system ends. Windows only.
//
// Threads: the free functions may be called from any thread (the node's
// keep-awake task, the page's requests and the window thread's
// end-of-session handling); none of them keeps state. DisplayState is shared
// by the monitor poller and the system's notification thread: its flag is
// atomic and its registration happens once.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform::win {

// Resets both idle timers once (system and display required, without the
// continuous flag), then sends a tagged zero move, which counts as user
// input. The node repeats it while it is used together with a peer.
void KeepAwake();
// Keeps the system from sleeping once; the display may turn off.
void StayAwake();
// Resets both idle timers once, without the zero move.
void KeepDisplayOn();
// Resets both idle timers, then sends the tagged zero move, which turns a
// sleeping display on.
void WakeDisplay();

// Follows the console display state through the system's power-setting
// notification. The registration is made on the first Asleep call and
// undone when the object ends, so the system never calls into a dead one.
class DisplayState {
 public:
  DisplayState() = default;
  ~DisplayState();
  DisplayState(const DisplayState&) = delete;
  DisplayState& operator=(const DisplayState&) = delete;

  // True when the notification could be registered and the display state
  // last reported was off. A dimmed display counts as awake.
  bool Asleep();

  // The system's notification callback; `context` is the object. Public for
  // the tests, which play the system's calls.
  static ULONG CALLBACK OnNotify(void* context, ULONG type, void* setting);

 private:
  std::once_flag once_;
  bool ok_ = false;  // Written once under once_.
  std::atomic<bool> asleep_{false};
  void* registration_ = nullptr;  // Written once under once_.
};

// Powers the computer off at once: System32's shutdown.exe with /s /f /t 0
// in a hidden window, waited for. Its start failure or a non-zero exit is
// the answer. Blocks until the program ends.
[[nodiscard]] base::Result<void> ShutdownComputer();

// The kind of one requested shutdown, read from the shutdown-type text of
// its event record (in the system's language).
enum class ShutdownKind { kRestart, kPowerOff, kOther };
ShutdownKind ShutdownKindOf(std::string_view text);

// The NUL-terminated UTF-16 texts of an event record, at most `count` of
// them starting `offset` bytes into `record`; a text cut by the record's
// end ends there.
std::vector<std::string> EventStrings(std::span<const std::uint8_t> record, std::size_t count, std::size_t offset);

// One batch of System-log records read newest first: adds the kinds of the
// 1074 (requested shutdown) records not older than `cutoff` (Unix seconds)
// to `kinds`. Answers false when the walk must end (a malformed record, or
// one older than the cutoff: every later one is older still).
bool WalkShutdownRecords(std::span<const std::uint8_t> bytes, std::int64_t cutoff, std::vector<ShutdownKind>& kinds);

// The kinds of the shutdowns requested within `within` before `now_unix`,
// newest first, from the System event log. Empty when the log cannot be
// read.
std::vector<ShutdownKind> RecentShutdownKinds(std::chrono::seconds within, std::int64_t now_unix);

struct PowerOffAsk {
  // How long the program has run: a shutdown requested before it started
  // is not this one.
  std::chrono::steady_clock::duration since_start{};
  // The current time in Unix seconds.
  std::function<std::int64_t()> now_unix;
  // Waits between tries.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Whether the shutdown in progress powers the computer off: the newest
// requested shutdown is a power-off and none in the window is a restart.
// Tries three times, 300 ms apart, as the record may be written late;
// false when it cannot be told.
bool IsPowerOff(const PowerOffAsk& ask);
// The same with the real clock, counting from the platform layer's start.
bool IsPowerOff();

}  // namespace platform::win
