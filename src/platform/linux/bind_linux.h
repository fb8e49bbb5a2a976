// Binding the Linux platform into the record the entry hands to the node.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/settings/node_options.h"
#include "base/error.h"
#include "desktop/desktop.h"
#include "geom/desktop.h"
#include "input/injector.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/lib_notice_linux.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/session_linux.h"

namespace platform {

struct BindOptions {
  // -dry: the dry-run platform; nothing of the desktop is changed (no
  // clipboard, no capture, no injection). Only the monitor list is read.
  bool dry = false;
  // Window mode: the desktop leaves the console title alone.
  bool gui = false;
};

// Makes the capture, the injector and the desktop (o.Desk) of this run,
// replacing whatever the record held. Call it once at start, after the
// language is chosen: it works out the system name, chooses the back end
// (ChooseLinuxCapture, which notes in the debug log why each other one was
// skipped), and makes that back end's capture, injector and desktop, which
// starts the clipboard (not under -dry). The desktop serves the chosen back
// end for the whole run; the X11 ones share one X11Session.
//
// Under -dry: the capture and injector are the dry-run ones (the capture
// plays the input of the file KESTRELPASS_DRY_INPUT names, when set) and the
// desktop is the dry one (dry/desktop.h): the monitors are those of
// KESTRELPASS_DRY_MONITORS (which arrangement requests then change), else
// the real monitors of the desktop the run was started on (read, never
// arranged), and one monitor of 1920 by 1080 without a desktop; the
// pointer position, clipboard, keep-awake, display, idle time, power and
// task-manager operations are not available. The system name, downloads
// folder, free space, front application, URL opener, title and permission
// operations are there in both kinds of run.
//
// On the desktop, monitors are moved with xrandr when CanArrangeMonitors
// holds at start, and the task-manager operation opens the first system
// monitor found.
//
// Left for the entry: Version, Build, OS (and KESTRELPASS_DRY_OS), Arch,
// ports, FilesDir, TransferDir, SelfPath, the run's flags and the window
// operations.
//
// Answers what the run lacks for a library that is not installed
// (linux/lib_notice_linux.h), for the entry to tell the user once at start;
// the desktop names the library when asked for a clipboard it has not got.
// Nothing under -dry, whose run leaves those features off anyway.
std::vector<LibraryNotice> Bind(app::settings::Options& o, const BindOptions& how);

// The injector of a run on `backend`, made once at start: on X11 the XTest
// injector over `session` when the X11 libraries load, on Wayland the portal
// injector, otherwise (and when the chosen one cannot be made) a NopInjector
// (linux/desktop_linux.h). Each injector that is skipped is noted in the debug log
// with the reason. Never null.
// The Wayland injector shares `wayland` with the run's capture and desktop
// (null: a state of its own).
std::shared_ptr<input::Injector> NewInjector(std::string_view backend, std::shared_ptr<X11Session> session,
                                             std::shared_ptr<WaylandState> wayland = nullptr);

// The desktop of a run on `backend` (the chosen capture's word): the Wayland
// desktop, with `session` for XWayland's X server when DISPLAY is set now;
// else the X11 desktop over `session` (also without any display).
// The Wayland desktop reads the zones and the injector's refusal from
// `wayland` (null: a state of its own, which the portal never fills).
std::shared_ptr<desktop::Desktop> NewLinuxDesktop(std::string_view backend, std::shared_ptr<X11Session> session,
                                                  const LinuxDesktopOptions& options,
                                                  std::shared_ptr<WaylandState> wayland = nullptr);

// Reads the monitors of `backend` without changing anything on the desktop,
// each call asking anew: the Wayland list (with XWayland's X server when
// DISPLAY is set now), the X11 list, or nothing (an empty function) for any
// other word. An empty answer means the desktop listed none.
std::function<geom::Desktop()> MonitorReader(std::string_view backend);

// The monitors of `backend` once, for the support commands: MonitorReader's
// list, or FallbackDesktop when it has none.
geom::Desktop MonitorsOf(std::string_view backend);

}  // namespace platform
