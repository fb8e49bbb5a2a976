// What the window-mode run asks of the system it runs on: opening the page
// in the user's web browser, and whether the computer is powering off as the
// session ends. One file per system (gui_system_<os>.cpp).
//
// Threads: any thread; neither keeps state.
#pragma once

#include <string>

namespace entry {

// Opens `url` in the user's default web browser without waiting for it.
void openURL(const std::string& url);

// Whether the shutdown the system announced powers the computer off (not a
// restart). Blocks for up to about a second while the system is asked.
bool isPowerOff();

}  // namespace entry
