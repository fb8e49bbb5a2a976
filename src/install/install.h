// Installing this program for the current user without an installer: the
// program file, the other systems' program files and the settings file go
// into a folder under the user's data folder, with an application-menu entry,
// an icon and an optional start-at-login entry. Also starting the program
// again detached from this process, and the AppImage packaging: when the
// program runs from a mounted AppImage, the AppImage file is what is started
// and what the entries name.
//
// Every path is worked out anew at each call from the environment (HOME,
// XDG_DATA_HOME, XDG_CONFIG_HOME, APPIMAGE, APPDIR), so nothing here keeps
// state and any thread may call in. Every file the install writes replaces
// its old version through CopyFile or WriteFile: it is never deleted first.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace install {

// The user's data folder: XDG_DATA_HOME, else <home>/.local/share; empty
// when neither is known.
std::string DataHome();
// The user's configuration folder: XDG_CONFIG_HOME, else <home>/.config;
// empty when neither is known.
std::string ConfigHome();
// The install folder, <data home>/KestrelPass; empty without a data home.
std::string Dir();
// The installed program, <install folder>/KestrelPass; empty without one.
std::string InstalledProgram();
// The menu entry, the icon and the start-at-login entry; empty when their
// base folder is unknown.
std::string DesktopFile();
std::string IconFile();
std::string AutostartFile();

// An install folder can be named for this user.
bool Supported();
// Something an install writes is there for this user: the install folder,
// or (Linux) the menu entry, or (Windows) the entry in the list of installed
// programs or a shortcut. A start-at-login entry alone is none: a copy that
// was never installed writes one too.
bool Present();
// `self` is the installed program (the same file, also through links).
bool Installed(const std::string& self);

// The text of a desktop entry starting `program` with the argument text
// `args` (written as it is: it is ours, never a user's), with a version line
// unless `version` is empty. The program path is quoted and escaped as the
// desktop entry rules require, so no character of it can end the value,
// start a line, expand a variable or a field code.
std::string DesktopEntry(const std::string& program, std::string_view args, std::string_view version);
// The Exec= value for `program` and `args`, as DesktopEntry writes it.
std::string ExecValue(const std::string& program, std::string_view args);

struct InstallRequest {
  std::string self = {};       // the running program file
  std::string files_dir = {};  // the folder the other systems' files are taken from; may be empty
  std::string settings = {};   // the settings file to carry over; may be empty
  std::string version = {};    // written into the menu entry
  std::string icon_png = {};   // the menu icon; none written when empty
};

// What an install did: the installed program, and a failure that did not
// undo the install (Windows: the list of installed programs could not name
// it), which the caller tells the user.
struct InstallDone {
  std::string program;
  std::optional<base::Error> warning;
};

// Installs: the program (0755), the other program files found in
// `files_dir` (0755, failures ignored), the settings unless an installed
// settings file exists (0600), the icon (0644, failures ignored), the menu
// entry (0644) and, when start at login is on, its entry rewritten for the
// installed program. Answers the installed program's path. A failed program
// copy or menu entry ends the install with that error; what was written so
// far stays.
[[nodiscard]] base::Result<InstallDone> Install(const InstallRequest& request);
// Removes the menu entry, the icon and the start-at-login entry; failures
// are ignored.
[[nodiscard]] base::Result<void> Uninstall();
// Removes the install folder with everything in it (nothing when there is
// no install folder).
[[nodiscard]] base::Result<void> RemoveFilesLater();

// The start-at-login entry exists as a regular file.
bool AutoStart();
// Writes the start-at-login entry for the launch path of `program` (on) or
// removes it (off; a missing entry is no failure).
[[nodiscard]] base::Result<void> SetAutoStart(bool on, const std::string& program);

// The waits of StopRunning; tests shorten them.
struct StopTiming {
  std::chrono::milliseconds request_timeout{2000};
  std::chrono::milliseconds probe_timeout{150};
  std::chrono::milliseconds probe_pause{150};
  int probes = 40;
  // Windows only: the pause once the port has closed, and the one after
  // other copies were ended.
  std::chrono::milliseconds settle{700};
  std::chrono::milliseconds after_kill{300};
};
// Asks a copy of this program listening on 127.0.0.1:`port` to quit, then
// waits while that port still accepts connections (at most `probes` times).
// Never fails: an unanswered request only shortens the wait. Blocks.
// On Windows it then ends every other copy of the installed program's
// image that runs as this user.
void StopRunning(int port, const StopTiming& timing = {});

// The path to start for `program`: the AppImage file when `program` lies
// inside the mounted AppImage this process runs from, else `program`.
std::string LaunchPath(const std::string& program);
// `environment` (NAME=value entries) without the AppImage run time's
// variables, the others kept in order.
std::vector<std::string> WithoutAppImageEnv(const std::vector<std::string>& environment);
// Starts the launch path of `program` with `args`, in its own folder, in a
// session of its own, with this process's environment less the AppImage
// variables. Returns once it has started; the child is reaped in the
// background.
[[nodiscard]] base::Result<void> RelaunchArgs(const std::string& program, const std::vector<std::string>& args);
[[nodiscard]] base::Result<void> Relaunch(const std::string& program);

}  // namespace install
