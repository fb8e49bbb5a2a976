// The Windows program's entry: the same flags and commands as the Linux
// program, with what Windows does differently (a GUI-subsystem program that
// has no console until it attaches to one or makes one; a copy started
// elevated for -once or -install hands over to an unelevated copy). Windows
// only (win_entry_windows.cpp).
//
// A start without -console runs in window mode: the page in the program
// window, or in the web browser where the window cannot be made, and a
// second such start hands over to the running copy. A start without -dry
// runs the node on the desktop (the low-level hooks, SendInput and the
// cursor cover), and -dry runs it on the dry-run stand-ins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "entry/args.h"
#include "entry/command.h"
#include "update/release.h"

namespace entry {

enum class WinMode { kWindow, kConsole };

// The start commands (none, server, join) run in window mode unless
// -console is given; every other command runs in console mode. There is no
// display test on Windows.
WinMode ModeOf(const Flags& flags, Command command);

// -once and -install hand over to an unelevated copy when started elevated.
bool WantsUnelevated(const Flags& flags);

// The debug line written when the process runs elevated: `relaunch_error`
// is why the unelevated copy could not be started, if it was tried.
std::string ElevationNotice(const std::optional<base::Error>& relaunch_error);

// The whole run; `args` are the arguments after the program's name. Returns
// the exit code: 0, 1 fatal, 2 bad flag or command, or the unelevated
// copy's.
int RunWindows(const std::vector<std::wstring>& args);
// The same with the update source given: the end-to-end update test's
// program points it at the test's own server and key.
int RunWindows(const std::vector<std::wstring>& args, const update::Source& update_source);

// The one-time work folder's removal at exit. With a plain absolute path,
// every entry but the running program is removed at once and a hidden
// command shell removes the rest about two seconds after the program has
// ended; a path the shell could misread is removed directly (a running
// program file in it stays). Errors are ignored.
void RemoveOnceDir(const std::filesystem::path& dir, const std::filesystem::path& self);

// The path has none of the characters that change a shell command's meaning
// (" % & | < > ^) and is absolute.
bool SafeForShell(const std::filesystem::path& dir);

// The removal shell's command line for a path SafeForShell accepts.
std::wstring OnceRemovalCommandLine(const std::filesystem::path& dir);

}  // namespace entry
