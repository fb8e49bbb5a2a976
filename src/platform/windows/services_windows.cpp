#include "platform/windows/services_windows.h"

#include <vector>

#include "base/win_command_line.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"

namespace platform {
namespace {

DpiAwareness setDpiAwareness();

// What the layer settles once for the process. DPI awareness can be set
// only once per process, and the answer of that one call is a fact of the
// process, not of any object in it; the start time and the translated error
// go with it. So this is made by one once-only call and never changed after:
// an immutable constant of the process, the only state this file keeps.
struct Prepared {
  std::chrono::steady_clock::time_point start;
  base::Error clipboard_too_big;
  DpiAwareness dpi = DpiAwareness::kNone;
};

// The first call prepares (the language's once-only initialisation of a
// local constant, safe from any thread); every later call answers the same
// constant. Never freed: services may be called while the process exits.
const Prepared& prepared() {
  static const Prepared* const p = new Prepared{
      .start = std::chrono::steady_clock::now(),
      .clipboard_too_big = base::Error(kErrClipboardTooBig, std::string(i18n::T("클립보드 내용이 너무 큽니다"))),
      .dpi = setDpiAwareness(),
  };
  return *p;
}

// First success wins: the newest call knows the per-monitor version 2 mode
// that the manifest asks for as well; the older ones are the fallbacks of
// systems (or manifests) that lack it.
DpiAwareness setDpiAwareness() {
  if (win::SetProcessDpiAwarenessContext.Exists() &&
      win::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != 0) {
    return DpiAwareness::kPerMonitorV2;
  }
  if (win::SetProcessDpiAwareness.Exists() && win::SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE) == 0) {
    return DpiAwareness::kPerMonitor;
  }
  if (win::SetProcessDPIAware.Exists() && win::SetProcessDPIAware() != 0) return DpiAwareness::kSystem;
  return DpiAwareness::kNone;
}

// Starts a program without a window and without waiting for it.
bool startDetached(const std::wstring& program, std::vector<std::wstring> args) {
  args.insert(args.begin(), program);
  std::wstring line = base::win::CommandLine(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi)) {
    return false;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

void pointAt(DWORD which, const wchar_t* device) {
  HANDLE current = win::GetStdHandle(which);
  if (current != nullptr && current != INVALID_HANDLE_VALUE) return;
  HANDLE h = ::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  ::SetStdHandle(which, h);
}

}  // namespace

void Init() { (void)prepared(); }

std::chrono::steady_clock::time_point ProcessStart() { return prepared().start; }

base::Error ErrClipboardTooBig() { return prepared().clipboard_too_big; }

DpiAwareness DpiAwarenessSet() { return prepared().dpi; }

std::wstring SystemProgram(std::wstring_view file) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  std::wstring path = n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32");
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += file;
  return path;
}

bool IsWebAddress(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = url[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

void OpenURL(std::string_view url) {
  // The system's URL handler would also start programs and open files and
  // other protocols: only web addresses are handed to it.
  if (!IsWebAddress(url)) return;
  auto wide = base::win::Widen(url);
  if (!wide) return;
  startDetached(SystemProgram(L"rundll32.exe"), {L"url.dll,FileProtocolHandler", *wide});
}

std::tuple<std::int32_t, std::int32_t, bool> CursorPos() {
  POINT pt{};
  if (win::GetCursorPos(&pt) == 0) return {0, 0, false};
  return {pt.x, pt.y, true};
}

void SetTitle(std::string_view title) {
  auto wide = base::win::Widen(title);
  if (!wide) return;
  win::SetConsoleTitleW(wide->c_str());
}

bool HasConsole() { return win::GetConsoleWindow() != nullptr; }

namespace {

constexpr DWORD kStdStreams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

// The standard streams that are redirected to a file or a pipe. Making or
// attaching a console points every standard stream at it: these are put
// back afterwards, so that output meant for a file stays there.
struct Redirects {
  HANDLE handles[3] = {nullptr, nullptr, nullptr};

  static Redirects Take() {
    Redirects r;
    for (int i = 0; i < 3; ++i) {
      HANDLE h = win::GetStdHandle(kStdStreams[i]);
      if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
      const DWORD type = ::GetFileType(h);
      if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) r.handles[i] = h;
    }
    return r;
  }
  void PutBack() const {
    for (int i = 0; i < 3; ++i) {
      if (handles[i] != nullptr) ::SetStdHandle(kStdStreams[i], handles[i]);
    }
  }
};

void pointAtConsole(const Redirects& redirects) {
  redirects.PutBack();
  pointAt(STD_OUTPUT_HANDLE, L"CONOUT$");
  pointAt(STD_ERROR_HANDLE, L"CONOUT$");
  pointAt(STD_INPUT_HANDLE, L"CONIN$");
}

}  // namespace

bool EnsureConsole() {
  if (HasConsole()) return true;
  const Redirects redirects = Redirects::Take();
  if (win::AttachConsole(ATTACH_PARENT_PROCESS) == 0 && win::AllocConsole() == 0) return false;
  pointAtConsole(redirects);
  return false;
}

bool AttachParentConsole() {
  if (HasConsole()) return true;
  const Redirects redirects = Redirects::Take();
  if (win::AttachConsole(ATTACH_PARENT_PROCESS) == 0) return false;
  pointAtConsole(redirects);
  return true;
}

void PrepareConsole(std::string_view title) {
  SetTitle(title);
  HANDLE in = win::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || win::GetConsoleMode(in, &mode) == 0) return;
  constexpr DWORD kQuickEdit = 0x0040;
  constexpr DWORD kExtendedFlags = 0x0080;
  win::SetConsoleMode(in, (mode & ~kQuickEdit) | kExtendedFlags);
}

std::string OSNameOf(unsigned major, unsigned build) {
  if (major != 10) return "Windows";
  return build >= 22000 ? "Windows 11" : "Windows 10";
}

std::string OSName() {
  // The kernel's own call: GetVersionEx answers what the manifest claims.
  OSVERSIONINFOW v{};
  static_assert(sizeof v == 276);
  v.dwOSVersionInfoSize = sizeof v;
  if (!win::RtlGetVersion.Exists() || win::RtlGetVersion(&v) != 0) return "Windows";
  return OSNameOf(v.dwMajorVersion, v.dwBuildNumber);
}

base::Result<void> ShellAnswer(std::intptr_t answer) {
  if (answer > 32) return {};
  return base::Fail(base::Error(std::string(i18n::T("작업 관리자를 열지 못했습니다"))));
}

base::Result<void> OpenTaskManager() {
  const std::wstring program = SystemProgram(L"taskmgr.exe");
  HINSTANCE r = win::ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return ShellAnswer(reinterpret_cast<std::intptr_t>(r));
}

std::tuple<std::uint64_t, bool> DiskFree(std::string_view folder) {
  auto wide = base::win::Widen(folder);
  if (!wide) return {0, false};
  ULARGE_INTEGER free_to_caller{};
  if (win::GetDiskFreeSpaceExW(wide->c_str(), &free_to_caller, nullptr, nullptr) == 0) return {0, false};
  return {free_to_caller.QuadPart, true};
}

bool CanArrangeMonitors() { return win::ChangeDisplaySettingsExW.Exists(); }

std::uint64_t ClipboardSeq() { return static_cast<std::uint64_t>(win::GetClipboardSequenceNumber()); }

bool AccessibilityTrusted() { return true; }

void OpenAccessibilitySettings() {}

std::string FrontApp() { return ""; }

void SetEdgeSource(std::string_view) {}

std::tuple<base::Duration, bool> IdleTime() { return {base::Duration::zero(), false}; }

// The cursor-return hotkey is caught by the keyboard hook instead.
void SetHotkey(std::uint32_t, std::uint32_t) {}

}  // namespace platform
