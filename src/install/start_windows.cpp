#include "install/start_windows.h"

#include <cwctype>
#include <string_view>

#include "base/path_text.h"
#include "base/win_text.h"
#include "install/procs_windows.h"

namespace install {
namespace {

std::wstring upper(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// This process's environment with `extra` set: a block of NAME=value
// entries, each ended by a zero, the block by another.
std::wstring environmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& extra) {
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW(); env != nullptr) {
    for (const wchar_t* p = env; *p != L'\0'; p += std::wcslen(p) + 1) {
      const std::wstring_view entry(p);
      // Entries such as "=C:=C:\" name no variable and are kept.
      const size_t eq = entry.find(L'=', 1);
      bool replaced = false;
      for (const auto& [name, value] : extra) {
        if (eq != std::wstring_view::npos && upper(entry.substr(0, eq)) == upper(name)) replaced = true;
      }
      if (!replaced) block.append(entry).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [name, value] : extra) block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

base::Result<void> Start(const StartRequest& req) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  std::wstring line = req.command_line;
  std::wstring env;
  DWORD flags = req.flags;
  if (!req.env.empty()) {
    env = environmentWith(req.env);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  const std::wstring dir = req.working_dir.native();
  if (!win::CreateProcessW(req.program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                           env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi)) {
    return base::Fail(base::Error("start " + base::UTF8(req.program) + ": " + base::win::ErrorText(::GetLastError())));
  }
  win::CloseHandle(pi.hThread);
  win::CloseHandle(pi.hProcess);
  return {};
}

std::filesystem::path SystemProgram(const wchar_t* name) {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::filesystem::path(L"C:\\Windows\\System32") / name;
  return std::filesystem::path(std::wstring(buf, n)) / name;
}

}  // namespace install
