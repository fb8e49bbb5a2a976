// The X11 capture loop: the local input source of the input core on an X11
// desktop.
//
// Run watches every keyboard and pointer event of the machine through
// XInput 2 raw events and reports them to an input::Handler. On a grab
// request it grabs pointer and keyboard, hides the pointer and parks it; from
// then on each motion is reported as the park point plus the distance moved.
// It also holds the passive grab of the cursor-return hotkey. Input injected
// through XTest is not reported (the echo guard) unless the environment
// variable KESTRELPASS_X11_ALLOW_XTEST is "1".
//
// Threads: the loop runs on the thread that calls Run, with an X connection
// of its own, and makes every Handler call on that thread, except ReturnHome
// after a failed grab, which runs on a task of its own. Other threads reach
// it only through the object's requests (Grab, Release, Warp, SetHotkey,
// Do), which queue a request under a leaf lock and never wait for the loop:
// the Controller may call them while holding its own lock. A request made on
// the loop's thread (inside a Handler call) is applied before it returns.
//
// One loop runs at a time per X11Session, whichever object runs it: a second
// Run fails with "입력 감지가 이미 실행 중입니다". The session also gives the
// desktop origin and the query connection for a Warp while no loop runs.
//
// Lock order: the Controller lock, then the object's request lock (a leaf).
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/hotkey.h"
#include "input/capture.h"
#include "platform/x11/session_linux.h"

namespace platform {

enum class X11Request : std::int32_t {
  kGrab = 1,     // capture at the park point (x, y), desktop coordinates
  kRelease = 2,  // give the input back; the pointer stays where it is
  kWarp = 3,     // move the pointer to (x, y), desktop coordinates
  kHotkey = 4,   // grab the stored cursor-return hotkey again
};

// What a capture's loops have done so far, for tests and benchmarks: the
// wake-ups of the loop's wait and the XInput raw events the server delivered
// to it (including those dropped as injected).
struct X11LoopCounts {
  std::uint64_t wakes = 0;
  std::uint64_t raw_events = 0;
};

// input::Capture of the X11 back end. Run ends with an error when the
// libraries, the display, XInput, the connection or the wait fail. Grab and
// Release are dropped when no loop runs; Warp then goes straight through the
// query connection. SetHotkey stores the hotkey (Ctrl+F12 until set) for
// this and later runs; a hotkey without modifiers, or whose key has no Linux
// code, is not grabbed. The edge source is not needed and is ignored.
class X11Capture : public input::Capture {
 public:
  // Hands a request to this object's running loop. False when none runs;
  // the request is then dropped.
  virtual bool Do(X11Request kind, std::int32_t x = 0, std::int32_t y = 0) = 0;
  // The stored hotkey.
  virtual core::Hotkey Hotkey() const = 0;
  // Counts over every run of this object. Any thread.
  virtual X11LoopCounts Counts() const = 0;
};

// A capture with no loop running yet, on the run's X11 session. Opens nothing
// until Run.
std::shared_ptr<X11Capture> NewX11Capture(std::shared_ptr<X11Session> session);

// The same, with the devices whose input counts as injected chosen by their
// names instead of the XTest rule above (which also reads the environment):
// a test keeps one XTest device injected and drives the capture through
// another.
std::shared_ptr<X11Capture> NewX11Capture(std::shared_ptr<X11Session> session,
                                          std::function<bool(std::string_view device_name)> injected);

}  // namespace platform
