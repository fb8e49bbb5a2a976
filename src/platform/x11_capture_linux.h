// The X11 capture loop: the local input source of the input core on an X11
// desktop.
//
// X11Run watches every keyboard and pointer event of the machine through
// XInput 2 raw events and reports them to an input::Handler. On a grab
// request it grabs pointer and keyboard, hides the pointer and parks it; from
// then on each motion is reported as the park point plus the distance moved.
// It also holds the passive grab of the cursor-return hotkey. Input injected
// through XTest is not reported (the echo guard) unless the environment
// variable KESTRELPASS_X11_ALLOW_XTEST is "1".
//
// Threads: the loop runs on the thread that calls X11Run, with an X
// connection of its own, and makes every Handler call on that thread, except
// ReturnHome after a failed grab, which runs on a task of its own. Other
// threads reach it only through X11Do and SetX11Hotkey, which queue a request
// under a leaf lock and never wait for the loop: the Controller may call them
// while holding its own lock. A request made on the loop's thread (inside a
// Handler call) is applied before X11Do returns.
//
// Lock order: the Controller lock, then the request lock or the hotkey lock
// (both leaves).
#pragma once

#include <cstdint>
#include <stop_token>

#include "base/error.h"
#include "core/hotkey.h"
#include "input/handler.h"

namespace platform {

enum class X11Request : std::int32_t {
  kGrab = 1,     // capture at the park point (x, y), desktop coordinates
  kRelease = 2,  // give the input back; the pointer stays where it is
  kWarp = 3,     // move the pointer to (x, y), desktop coordinates
  kHotkey = 4,   // grab the cursor-return hotkey again (SetX11Hotkey)
};

// Runs one capture loop on the calling thread until `stop` fires (no error)
// or the loop cannot go on (the error: libraries, display, XInput, a lost
// connection or a failed wait). Capture and the hotkey grab end with it.
// One loop at a time per process.
[[nodiscard]] base::Result<void> X11Run(input::Handler& handler, std::stop_token stop);

// Hands a request to the running loop. False when no loop runs; the request
// is then dropped.
bool X11Do(X11Request kind, std::int32_t x = 0, std::int32_t y = 0);

// Stores the cursor-return hotkey (Ctrl+F12 until set) and asks a running
// loop to grab it instead of the previous one. A loop started later grabs the
// stored one. A hotkey without modifiers, or whose key has no Linux code, is
// not grabbed.
void SetX11Hotkey(std::uint8_t mods, std::uint32_t usage);
core::Hotkey X11Hotkey();

}  // namespace platform
