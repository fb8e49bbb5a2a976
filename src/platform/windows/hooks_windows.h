// The low-level mouse and keyboard hooks through which every local input
// event of a Windows desktop reaches the node. Windows only.
//
// Threads: RunHooks makes its calling thread the hook thread for the whole
// run: the system calls both hook procedures on it, inside its message
// fetch, and every Handler call comes from there. A stopper thread of its
// own ends the loop when `stop` fires. One loop at a time.
#pragma once

#include <stop_token>

#include "base/error.h"
#include "input/handler.h"

namespace platform::win {

// Installs both low-level hooks and reports every local event to `handler`
// until `stop` fires (also when it fired before the call). An event the
// handler answers true for is swallowed: no later hook and no program sees
// it, except a key release while the system counts its key as held (its
// press reached the system), which passes on so that the key does not stay
// held there. Events this program injected (tagged kInjectMagic) pass on
// unreported.
//
// Errors, made in the chosen language: "마우스 감지 실패: %v" or
// "키보드 감지 실패: %v" with the system's text when a hook cannot be
// installed; nothing stays installed then. A failing message fetch ends the
// loop like a stop, without an error. `handler` must outlive the call.
[[nodiscard]] base::Result<void> RunHooks(input::Handler& handler, std::stop_token stop);

}  // namespace platform::win
