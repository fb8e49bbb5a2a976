// Binding the Windows platform into the record the entry hands to the node.
// Windows only (windows/bind_windows.cpp).
#pragma once

#include "app/settings/node_options.h"
#include "base/error.h"

namespace platform {

struct BindOptions {
  // -dry: the dry-run platform; nothing of the desktop is changed (no
  // clipboard, no hooks, no injection).
  bool dry = false;
  // Window mode: the desktop leaves the console title alone and answers
  // for the input permission.
  bool gui = false;
};

// Makes the desktop of this run (o.Desk: the Windows desktop,
// windows/desktop_windows.h), replacing whatever the record held. Call it once
// at start, after the language is chosen and with o.Config set.
//
// Without -dry: the capture is the low-level hooks with the cursor cover
// (win::NewCapture, which starts the cover's thread), the injector is
// SendInput's with the settings' move_method (win::NewInjector), and the
// desktop is the Windows one.
//
// Under -dry: the capture and injector are the dry-run ones (the capture
// plays the input of the file KESTRELPASS_DRY_INPUT names, when set) and the
// desktop is the dry one over the Windows desktop: the monitors are those of
// KESTRELPASS_DRY_MONITORS (which arrangement requests then change), else
// one monitor of 1920 by 1080; the pointer position, clipboard, keep-awake,
// display, idle time, power and task-manager operations are not available.
// The system name, downloads folder, free space, front application, URL
// opener, title and permission operations are there.
//
// Left for the entry: Version, Build, OS, Arch, ports, FilesDir,
// TransferDir, SelfPath, the run's flags and the window operations.
void Bind(app::settings::Options& o, const BindOptions& how);

// The user's Downloads folder: the folder Downloads in the user's profile.
std::string DownloadsDir();

}  // namespace platform
