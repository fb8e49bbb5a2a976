#include "platform/windows/elevation_windows.h"

#include <vector>

#include "base/scope_guard.h"
#include "base/win_command_line.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/windows/procs_windows.h"

namespace platform {
namespace {

bool tokenElevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (win::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) == 0) return false;
  return elevation.TokenIsElevated != 0;
}

std::string lastErrorText() { return base::win::ErrorText(::GetLastError()); }

void closeHandle(HANDLE& h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) win::CloseHandle(h);
  h = nullptr;
}

std::wstring selfPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L"";
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return L"";
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool Elevated() {
  // The current-process pseudo token: nothing to open or close.
  return tokenElevated(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)));
}

std::wstring UnelevatedCommandLine(const std::wstring& program, std::span<const std::wstring> args) {
  std::vector<std::wstring> all;
  all.reserve(args.size() + 1);
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return base::win::CommandLine(all);
}

base::Result<Unelevated> RunUnelevated(std::span<const std::wstring> args) {
  if (!Elevated()) return Unelevated{};

  HWND shell = win::GetShellWindow();
  if (shell == nullptr) return base::Fail(base::Error(std::string(i18n::T("바탕 화면(탐색기)을 찾지 못함"))));
  DWORD pid = 0;
  if (win::GetWindowThreadProcessId(shell, &pid) == 0 || pid == 0) {
    return base::Fail(i18n::Errf("탐색기 프로세스를 찾지 못함: %v", lastErrorText()));
  }
  HANDLE process = win::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return base::Fail(i18n::Errf("탐색기 프로세스를 열지 못함: %v", lastErrorText()));
  HANDLE token = nullptr;
  HANDLE primary = nullptr;
  PROCESS_INFORMATION pi{};
  base::ScopeExit close_all([&] {
    closeHandle(pi.hThread);
    closeHandle(pi.hProcess);
    closeHandle(primary);
    closeHandle(token);
    closeHandle(process);
  });
  if (win::OpenProcessToken(process, TOKEN_DUPLICATE, &token) == 0) {
    return base::Fail(i18n::Errf("탐색기의 권한 정보를 열지 못함: %v", lastErrorText()));
  }
  constexpr DWORD kRights =
      TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
  static_assert(kRights == 0x018B);
  if (win::DuplicateTokenEx(token, kRights, nullptr, SecurityImpersonation, TokenPrimary, &primary) == 0) {
    return base::Fail(i18n::Errf("탐색기의 권한 정보를 복사하지 못함: %v", lastErrorText()));
  }
  if (tokenElevated(primary)) return base::Fail(base::Error(std::string(i18n::T("탐색기도 관리자 권한으로 실행 중"))));

  const std::wstring program = selfPath();
  if (program.empty()) return base::Fail(base::Error("GetModuleFileNameW: " + lastErrorText()));
  std::wstring line = UnelevatedCommandLine(program, args);
  std::wstring cwd(MAX_PATH, L'\0');
  DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  if (n > cwd.size()) {
    cwd.resize(n);
    n = ::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
  }
  const bool have_cwd = n > 0 && n < cwd.size();
  if (have_cwd) cwd.resize(n);

  win::AllowSetForegroundWindow(ASFW_ANY);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  static_assert(sizeof(STARTUPINFOW) == 104);
  if (win::CreateProcessWithTokenW(primary, 0, program.c_str(), line.data(), 0, nullptr,
                                   have_cwd ? cwd.c_str() : nullptr, &si, &pi) == 0) {
    return base::Fail(i18n::Errf("보통 권한으로 실행하지 못함: %v", lastErrorText()));
  }
  closeHandle(pi.hThread);
  DWORD code = 0;
  // A copy whose end cannot be seen never counts as a success: the program
  // then ends as after a fatal error.
  if (::WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0 || ::GetExitCodeProcess(pi.hProcess, &code) == 0) {
    code = kFailedWait;
  }
  return Unelevated{static_cast<int>(code), true};
}

}  // namespace platform
