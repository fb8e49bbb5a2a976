// desktop::Desktop of the Windows program. Windows only.
#pragma once

#include <memory>

#include "desktop/desktop.h"

namespace platform {

struct WinDesktopOptions {
  // SetTitle sets the console window's title (console mode; not in window
  // mode).
  bool console_title = true;
  // The desktop answers for the input permission (window mode): the page
  // and the capture's watchdog then ask it.
  bool input_permission = false;
  // The desktop has the system clipboard and puts offered files on it as
  // virtual files (not under -dry).
  bool clipboard = false;
  // Starts the drag engine (not in a dry run); without it the desktop has
  // no Dragger.
  bool drag = false;
};

// The Windows desktop: the monitors (their list and their arrangement), the
// pointer position, keeping the computer and its display awake, the
// display's sleep state, powering off, the Task Manager, the front
// application, free space, the downloads folder, the URL opener, the console
// title, the input permission, the clipboard with offered files placed on it
// as virtual files, the drag engine and the catching of the paste chord for
// offered clipboard files. It offers no left-button state or release, so the
// node runs without its stuck-button watch here.
std::shared_ptr<desktop::Desktop> NewWinDesktop(const WinDesktopOptions& options);

}  // namespace platform
