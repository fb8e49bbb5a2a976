// Binding the Linux platform into the record the entry hands to the node.
#pragma once

#include <functional>

#include "app/settings/node_options.h"
#include "base/error.h"

namespace platform {

struct BindOptions {
  // -dry: the dry-run platform; nothing of the desktop is changed (no
  // clipboard, no capture, no injection). Only the monitor list is read.
  bool dry = false;
  // Window mode: the console title is left out and the permission
  // operations are bound.
  bool gui = false;
};

// Fills every platform field of `o` for this run, and clears those this
// platform does not offer, so the record never keeps a stale binding. Reads
// the injector settings from o.Config when it is set. Call it once at start,
// after the language is chosen: it works out the system name, chooses the
// back end (ChooseLinuxCapture, which notes in the debug log why each other
// one was skipped), makes the capture and the injector of that back end and
// starts the clipboard (not under -dry). The desktop operations serve the
// chosen back end for the whole run.
//
// Under -dry: the capture and injector are the dry-run ones (the capture
// plays the input of the file KESTRELPASS_DRY_INPUT names, when set); the monitors
// are those of KESTRELPASS_DRY_MONITORS (which arrangement requests then
// change), else the real monitors of the desktop the run was started on
// (read, never arranged), and one monitor of 1920 by 1080 without a
// desktop; the pointer position,
// clipboard, keep-awake, display, idle time, power and task-manager
// operations stay empty. The system name, downloads folder,
// free space, front application, URL opener, title and permission
// operations are bound in both kinds of run.
//
// On the desktop, monitors are moved with xrandr when CanArrangeMonitors
// holds at start, and the task-manager operation opens the first system
// monitor found.
//
// Left for the entry: Version, Build, OS (and KESTRELPASS_DRY_OS), Arch,
// ports, FilesDir, TransferDir, SelfPath, the run's flags and the window
// operations.
void Bind(app::Options& o, const BindOptions& how);

// The virtual clipboard files (VirtualClip, VirtualHeld), bound only when
// they are `usable` (VirtualFilesOK) and `mount` succeeds at start: a node
// without them takes no clipboard offers, since it could not show them.
void BindVirtualFiles(app::Options& o, bool usable, const std::function<base::Result<void>()>& mount);

}  // namespace platform
