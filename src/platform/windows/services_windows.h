// The small services of the Windows platform layer that the entry binds into
// the node's options or calls itself, and what the layer prepares once at
// program start. Windows only.
//
// Threads: Init runs once on the entry's thread before any task starts;
// every other function may be called from any thread. None of them writes to
// the log: each reports failure only through its answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/clock.h"
#include "base/error.h"
#include "base/win_procs.h"

namespace platform {

// Prepares the layer once, before any window exists and before any task
// starts: DPI awareness (per-monitor version 2, else per-monitor, else
// system), the start time and the error values made from translated texts.
// Call it after the language has been chosen. What it settles is a fact of
// the process (DPI awareness can be set only once per process): made by the
// first call, immutable after, and a later call changes nothing. The three
// questions below prepare the same way when nothing called Init before them.
void Init();

// When Init ran (steady clock).
std::chrono::steady_clock::time_point ProcessStart();

// The clipboard holds more than the reader takes.
inline constexpr base::ErrorId kErrClipboardTooBig{"clipboard too big"};
// Made by Init in the chosen language.
base::Error ErrClipboardTooBig();

// The DPI-awareness step that succeeded, for the tests and diagnostics.
enum class DpiAwareness { kNone, kPerMonitorV2, kPerMonitor, kSystem };
DpiAwareness DpiAwarenessSet();

// Opens `url` with the system's URL handler, without waiting; failures are
// ignored. Only http and https addresses are opened; anything else (a file,
// a program, another protocol) is ignored.
void OpenURL(std::string_view url);
// Whether `url` is an http or https address (the scheme in any letter case).
bool IsWebAddress(std::string_view url);

// The pointer position in screen pixels; (0, 0, false) when it cannot be
// read.
std::tuple<std::int32_t, std::int32_t, bool> CursorPos();

// Sets the console window's title; nothing when the title holds a NUL.
void SetTitle(std::string_view title);

// True when the process already has a console window. Otherwise attaches
// to the parent's console or, when that fails, makes a new one, points the
// standard streams that are not already open (a redirect to a file or a
// pipe is kept) at it, and answers false.
bool EnsureConsole();

// Attaches to the parent's console when the process has none and the
// parent has one, pointing the standard streams that are not already open at
// it; never makes a console window. True when the process has a console.
bool AttachParentConsole();

// Sets the console title, then turns quick-edit mode off on standard input
// when its mode can be read (a click in the window would otherwise pause the
// program until a key is pressed).
void PrepareConsole(std::string_view title);

// The process has a console window.
bool HasConsole();

// "Windows 11", "Windows 10" or "Windows", from the kernel's version.
std::string OSName();
// The same for a given major version and build number.
std::string OSNameOf(unsigned major, unsigned build);

// Opens the Task Manager through the shell. The shell's answer of 32 or
// less is a translated error.
[[nodiscard]] base::Result<void> OpenTaskManager();
// The error for a shell answer, none above 32.
[[nodiscard]] base::Result<void> ShellAnswer(std::intptr_t answer);

// The bytes free for this user on the volume of `folder`; (0, false) when
// they cannot be read or the name cannot be converted.
std::tuple<std::uint64_t, bool> DiskFree(std::string_view folder);

// The display-settings procedure that monitor arrangement needs exists.
bool CanArrangeMonitors();

// The system's clipboard sequence number, widened.
std::uint64_t ClipboardSeq();

// The operations that other systems need and Windows does not.
bool AccessibilityTrusted();
void OpenAccessibilitySettings();
std::string FrontApp();
void SetEdgeSource(std::string_view source);
std::tuple<base::Duration, bool> IdleTime();
void SetHotkey(std::uint32_t modifiers, std::uint32_t usage);

// The absolute path of a program in the system folder ("C:\Windows\System32"
// and `file`), so that no program of that name elsewhere on PATH or in the
// working folder is ever started in its place.
std::wstring SystemProgram(std::wstring_view file);

}  // namespace platform
