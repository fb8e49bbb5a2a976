// The procedure table of the Windows platform layer. Every system library is
// named by its file name and loaded from the system folder on first use;
// every procedure is looked up by name on first use, once (base/win_procs.h).
// Nothing here is imported at link time, so the program starts on a system
// where an optional procedure is missing and leaves its feature out.
//
// Only the procedures listed as optional may be missing on Windows 10 and 11;
// callers probe those with Exists() and call the others without a probe.
//
// Threads: any thread; the lookups are guarded by each entry's own lock.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <ole2.h>
#include <physicalmonitorenumerationapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#include <functional>
#include <vector>

#include "base/win_procs.h"
#include "platform/windows/win32_decls_windows.h"

namespace platform::win {

// The table: X(library, procedure) for a procedure whose type the system
// headers declare, Y(library, procedure, type) for one typed by us.
// clang-format off
#define KP_PLATFORM_PROCS(X, Y)                                                   \
  X(user32, SetWindowsHookExW) X(user32, UnhookWindowsHookEx)                    \
  X(user32, CallNextHookEx) X(user32, PostThreadMessageW) X(user32, GetMessageW)  \
  X(user32, SendInput) X(user32, GetSystemMetrics) X(user32, MapVirtualKeyW)      \
  X(user32, SetCursorPos) X(user32, CreateCursor) X(user32, SetCursor)            \
  X(user32, IsWindowVisible) X(user32, RegisterClassExW) X(user32, CreateWindowExW) \
  X(user32, DefWindowProcW) X(user32, SetWindowPos) X(user32, ShowWindow)         \
  X(user32, TranslateMessage) X(user32, DispatchMessageW)                         \
  X(user32, SetLayeredWindowAttributes) X(user32, PostMessageW) X(user32, SetTimer) \
  X(user32, KillTimer) X(user32, OpenClipboard) X(user32, CloseClipboard)         \
  X(user32, EmptyClipboard) X(user32, GetClipboardData) X(user32, SetClipboardData) \
  X(user32, IsClipboardFormatAvailable) X(user32, RegisterClipboardFormatW)       \
  X(user32, GetClipboardSequenceNumber) X(user32, GetClipboardOwner)              \
  X(user32, GetForegroundWindow) X(user32, GetWindowThreadProcessId)              \
  X(user32, AllowSetForegroundWindow) X(user32, GetShellWindow)                   \
  X(user32, EnumDisplayMonitors) X(user32, GetMonitorInfoW)                       \
  X(user32, EnumDisplaySettingsW) X(user32, ChangeDisplaySettingsExW)             \
  X(user32, GetDisplayConfigBufferSizes) X(user32, QueryDisplayConfig)            \
  X(user32, SetDisplayConfig) X(user32, GetCursorPos)                             \
  X(user32, SetProcessDpiAwarenessContext) X(user32, SetProcessDPIAware)          \
  X(user32, PeekMessageW) X(user32, DestroyWindow) X(user32, UnregisterClassW)    \
  X(user32, DestroyCursor) X(user32, GetAsyncKeyState)                            \
  X(kernel32, GetModuleHandleW) X(kernel32, GetCurrentThreadId)                   \
  X(kernel32, GlobalAlloc) X(kernel32, GlobalFree) X(kernel32, GlobalLock)        \
  X(kernel32, GlobalUnlock) X(kernel32, GlobalSize)                               \
  Y(kernel32, RtlMoveMemory, RtlMoveMemoryFn) X(kernel32, OpenProcess)            \
  X(kernel32, CloseHandle) X(kernel32, QueryFullProcessImageNameW)                \
  X(kernel32, SetThreadExecutionState) X(kernel32, GetDiskFreeSpaceExW)           \
  X(kernel32, GetStdHandle) X(kernel32, GetConsoleMode) X(kernel32, SetConsoleMode) \
  X(kernel32, SetConsoleTitleW) X(kernel32, GetConsoleWindow)                     \
  X(kernel32, AttachConsole) X(kernel32, AllocConsole)                            \
  X(shell32, DragQueryFileW) X(shell32, SHCreateStdEnumFmtEtc)                    \
  X(shell32, SHGetKnownFolderPath) X(shell32, SHDoDragDrop)                       \
  X(shell32, SHCreateDataObject) X(shell32, ILCreateFromPathW)                    \
  X(shell32, ILFindLastID) X(shell32, ILFree) X(shell32, ShellExecuteW)           \
  X(ole32, OleSetClipboard) X(ole32, CoTaskMemAlloc) X(ole32, ReleaseStgMedium)   \
  X(ole32, CoTaskMemFree) X(ole32, OleInitialize) X(ole32, RegisterDragDrop)      \
  X(ole32, RevokeDragDrop) X(ole32, OleUninitialize)                             \
  X(dxva2, GetNumberOfPhysicalMonitorsFromHMONITOR)                               \
  X(dxva2, GetPhysicalMonitorsFromHMONITOR) X(dxva2, DestroyPhysicalMonitors)     \
  Y(dxva2, GetVCPFeatureAndVCPFeatureReply, GetVCPFeatureAndVCPFeatureReplyFn)    \
  Y(dxva2, GetCapabilitiesStringLength, GetCapabilitiesStringLengthFn)            \
  Y(dxva2, CapabilitiesRequestAndCapabilitiesReply, CapabilitiesRequestAndCapabilitiesReplyFn) \
  X(advapi32, OpenEventLogW) X(advapi32, ReadEventLogW) X(advapi32, CloseEventLog) \
  X(advapi32, CreateProcessWithTokenW) X(advapi32, OpenProcessToken)              \
  X(advapi32, DuplicateTokenEx) X(advapi32, GetTokenInformation)                  \
  Y(powrprof, PowerSettingRegisterNotification, PowerSettingRegisterNotificationFn) \
  Y(powrprof, PowerSettingUnregisterNotification, PowerSettingUnregisterNotificationFn) \
  X(user32, CharLowerBuffW) X(user32, GetDpiForSystem) \
  X(shcore, SetProcessDpiAwareness)                                               \
  Y(ntdll, RtlGetVersion, RtlGetVersionFn)
// clang-format on

// The window-mode entries (the program window, its tray icon and menu, the
// message boxes and the run-time load of the WebView2 loader), in a list of
// their own.
// clang-format off
#define KP_WINDOW_PROCS(X, Y)                                                     \
  X(user32, GetWindowLongPtrW) X(user32, SetWindowLongPtrW)                       \
  X(user32, RegisterWindowMessageW) X(user32, CreatePopupMenu)                    \
  X(user32, AppendMenuW) X(user32, SetMenuDefaultItem) X(user32, TrackPopupMenu)  \
  X(user32, DestroyMenu) X(user32, SetForegroundWindow) X(user32, IsIconic)       \
  X(user32, SetWindowTextW) X(user32, MessageBoxW) X(user32, LoadImageW)          \
  X(user32, GetClientRect) X(user32, PostQuitMessage) X(user32, IsWindow)         \
  X(shell32, Shell_NotifyIconW)                                                   \
  X(kernel32, LoadLibraryExW) X(kernel32, GetProcAddress) X(kernel32, FreeLibrary)
// clang-format on

extern base::win::Library user32, kernel32, shell32, ole32, dxva2, advapi32, powrprof, shcore, ntdll;

#define KP_DECLARE_PROC(lib, name) extern base::win::Proc<decltype(&::name)> name;
#define KP_DECLARE_TYPED_PROC(lib, name, type) extern base::win::Proc<type> name;
#pragma push_macro("RtlMoveMemory")
#undef RtlMoveMemory
KP_PLATFORM_PROCS(KP_DECLARE_PROC, KP_DECLARE_TYPED_PROC)
KP_WINDOW_PROCS(KP_DECLARE_PROC, KP_DECLARE_TYPED_PROC)
#pragma pop_macro("RtlMoveMemory")
#undef KP_DECLARE_PROC
#undef KP_DECLARE_TYPED_PROC

// One entry of the table, for listing it.
struct ProcEntry {
  const char* library;
  const char* name;
  // May be missing on a supported system; probed before use.
  bool optional;
  // Whether it can be found here (looks it up).
  std::function<bool()> exists;
};

// Every entry, in the table's order.
const std::vector<ProcEntry>& AllProcs();

}  // namespace platform::win
