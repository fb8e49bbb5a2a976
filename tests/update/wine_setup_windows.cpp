// A stand-in for the release's setup program in the end-to-end update test
// under wine (scripts/test-wine-install). It writes the arguments it was
// started with, one a line, to the file KP_WINE_SETUP_LOG names; then, as
// the real setup would, it puts the new program (KP_WINE_SETUP_RELEASE) over
// the installed one once the old program has let go of it, and starts it:
// hidden in the tray for /RELAUNCH=2, normally for /RELAUNCH=1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring env(const wchar_t* name) {
  const wchar_t* v = ::_wgetenv(name);
  return v == nullptr ? std::wstring() : std::wstring(v);
}

void note(FILE* log, const std::wstring& line) {
  const std::string s = utf8(line) + "\n";
  std::fwrite(s.data(), 1, s.size(), log);
  std::fflush(log);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring log_path = env(L"KP_WINE_SETUP_LOG");
  FILE* log = log_path.empty() ? nullptr : ::_wfopen(log_path.c_str(), L"ab");
  if (log == nullptr) return 2;
  bool hidden = false;
  for (int i = 1; i < argc; ++i) {
    note(log, argv[i]);
    hidden = hidden || std::wstring(argv[i]) == L"/RELAUNCH=2";
  }
  note(log, L"--");
  const std::wstring release = env(L"KP_WINE_SETUP_RELEASE");
  const std::wstring dir = env(L"LOCALAPPDATA") + L"\\Programs\\KestrelPass";
  const std::wstring target = dir + L"\\KestrelPass.exe";
  // The old program's file stays locked until it has ended.
  bool copied = false;
  for (int i = 0; i < 600 && !copied; ++i) {
    copied = ::CopyFileW(release.c_str(), target.c_str(), FALSE) != 0;
    if (!copied) ::Sleep(100);
  }
  note(log, copied ? L"copied" : L"not copied");
  if (!copied) {
    std::fclose(log);
    return 1;
  }
  std::wstring line = L"\"" + target + L"\"" + (hidden ? L" -tray" : L"");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started =
      ::CreateProcessW(target.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi) != 0;
  if (started) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  note(log, started ? L"started" : L"not started");
  std::fclose(log);
  return started ? 0 : 1;
}
