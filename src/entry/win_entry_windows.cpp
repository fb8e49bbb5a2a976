#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <span>
#include <system_error>

#include "base/win_text.h"
#include "entry/usage_text.h"
#include "entry/version.h"
#include "entry/win_entry.h"
#include "i18n/i18n.h"
#include "platform/elevation_windows.h"
#include "platform/services_windows.h"
#include "ui/ui.h"

namespace entry {
namespace {

constexpr int kExitOK = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

// Straight to the standard output handle, which is the console's, a
// redirect's or none (then the text is dropped).
void writeStdout(std::string_view text) {
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD wrote = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    if (!::WriteFile(h, text.data(), want, &wrote, nullptr) || wrote == 0) return;
    text.remove_prefix(wrote);
  }
}

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring x = a.lexically_normal().native();
  const std::wstring y = b.lexically_normal().native();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                            [](wchar_t p, wchar_t q) { return std::towlower(p) == std::towlower(q); });
}

}  // namespace

WinMode ModeOf(const Flags& flags, Command command) {
  return MayShowWindow(command) && !flags.console ? WinMode::kWindow : WinMode::kConsole;
}

bool WantsUnelevated(const Flags& flags) { return flags.once || flags.install; }

std::string ElevationNotice(const std::optional<base::Error>& relaunch_error) {
  std::string why;
  if (relaunch_error) why = " (보통 권한으로 다시 실행하지 못함: " + relaunch_error->Text() + ")";
  return "관리자 권한으로 실행 중: 탐색기에서 끄는 파일을 끌며 다른 컴퓨터로 넘어갈 수 없음" + why;
}

bool SafeForShell(const std::filesystem::path& dir) {
  if (!dir.is_absolute()) return false;
  return dir.native().find_first_of(L"\"%&|<>^") == std::wstring::npos;
}

std::wstring OnceRemovalCommandLine(const std::filesystem::path& dir) {
  // cmd takes everything after /c as one command and drops the outer pair
  // of quotes, so the inner ones around the folder stay as they are.
  return L"cmd.exe /d /c \"ping -n 3 127.0.0.1 >nul & rmdir /s /q \"" + dir.native() + L"\"\"";
}

void RemoveOnceDir(const std::filesystem::path& dir, const std::filesystem::path& self) {
  std::error_code ec;
  if (!SafeForShell(dir)) {
    std::filesystem::remove_all(dir, ec);
    return;
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (sameFileName(entry.path(), self)) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
  const std::wstring shell = platform::SystemProgram(L"cmd.exe");
  std::wstring line = OnceRemovalCommandLine(dir);
  const std::wstring parent = dir.parent_path().native();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (::CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       parent.empty() ? nullptr : parent.c_str(), &si, &pi)) {
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
}

int RunWindows(const std::vector<std::wstring>& wide_args) {
  std::vector<std::string> args;
  args.reserve(wide_args.size());
  for (const std::wstring& a : wide_args) args.push_back(base::win::Narrow(a));

  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.outcome != ParsedArgs::Outcome::kOk) {
    // A double-clicked program has no console: make one for the usage.
    platform::EnsureConsole();
    writeStdout(UsageText());
    return kExitUsage;
  }
  const Flags& flags = parsed.flags;
  const std::string word = parsed.rest.empty() ? std::string() : Lower(parsed.rest[0]);
  const Command command = parsed.rest.empty() ? Command::kNone : ParseCommand(word);

  // Before anything else: an elevated -once or -install start becomes an
  // unelevated copy, and this process only waits for it.
  std::optional<base::Error> relaunch_error;
  if (command != Command::kUninstall && WantsUnelevated(flags)) {
    auto r = platform::RunUnelevated(wide_args);
    if (r && r->ran) return r->code;
    if (!r) relaunch_error = r.error();
  }

  const WinMode mode = ModeOf(flags, command);
  if (mode == WinMode::kConsole) {
    platform::EnsureConsole();
    platform::PrepareConsole("KestrelPass " + std::string(kVersion));
  }
  platform::Init();
  if (platform::Elevated()) ui::Debugf("%s", ElevationNotice(relaunch_error));

  switch (command) {
    case Command::kHelp:
      platform::EnsureConsole();
      writeStdout(UsageText());
      return kExitOK;
    case Command::kVersion:
      writeStdout("KestrelPass " + std::string(kVersion) + "\n");
      return kExitOK;
    case Command::kUnknown:
      platform::EnsureConsole();
      writeStdout(i18n::Tf("알 수 없는 명령어: %s\n", word));
      writeStdout(UsageText());
      return kExitUsage;
    default:
      break;
  }
  // Settings, log, the one-time folder and the node come with the Windows
  // halves of the node's packages.
  platform::EnsureConsole();
  writeStdout("KestrelPass " + BuildText() + ": this command is not available in the Windows program yet.\n");
  return kExitFatal;
}

}  // namespace entry
