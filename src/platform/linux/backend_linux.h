// The display back end of the Linux program, and whether it can run here.
//
// The back-end word is worked out from the environment at every call and
// never stored. A node's run does not follow it: Bind chooses the back end
// once at start (linux/capture_choice_linux.h) and binds every operation to that
// one.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <string_view>

#include "base/error.h"

namespace platform {

inline constexpr std::string_view kBackendX11 = "x11";
inline constexpr std::string_view kBackendWayland = "wayland";

// "x11", "wayland", or empty when no display can be found:
//   1. KESTRELPASS_BACKEND, when it is exactly "x11" or "wayland" (any other
//      value counts as unset);
//   2. "wayland" when WAYLAND_DISPLAY is not empty;
//   3. "wayland" when XDG_SESSION_TYPE is exactly "wayland";
//   4. "x11" when DISPLAY is not empty;
//   5. empty.
std::string_view Backend();

// No X11 or Wayland display was found. Its text: "화면(X11·Wayland)을 찾을 수
// 없습니다. 바탕 화면에서 실행하세요".
inline constexpr base::ErrorId kErrNoDisplay{"no display"};
base::Error ErrNoDisplay();

// Whether this desktop can capture and inject input: the X11 check on X11,
// the Wayland check on Wayland, kErrNoDisplay without a display. The entry
// asks before it starts a node (never under -dry) and stops with the error's
// text when it fails.
[[nodiscard]] base::Result<void> Supported();

}  // namespace platform
