#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <stop_token>
#include <system_error>

#include "app/node.h"
#include "app/values.h"
#include "base/path_text.h"
#include "base/win_text.h"
#include "browser/window.h"
#include "config/config.h"
#include "config/paths.h"
#include "entry/console_ending.h"
#include "entry/defaults.h"
#include "entry/once.h"
#include "entry/options.h"
#include "entry/run_gui.h"
#include "entry/self_path.h"
#include "entry/settings_file.h"
#include "entry/show_running.h"
#include "entry/shutdown.h"
#include "entry/support.h"
#include "entry/uninstall.h"
#include "entry/usage_text.h"
#include "entry/version.h"
#include "entry/win_entry.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "platform/windows/bind_windows.h"
#include "platform/windows/elevation_windows.h"
#include "platform/windows/services_windows.h"
#include "term/console_text_windows.h"
#include "term/term.h"

namespace entry {
namespace {

constexpr int kExitOK = 0;
constexpr int kExitFatal = 1;
constexpr int kExitUsage = 2;

// Straight to the standard output handle, which is the console's (as
// UTF-16, so that it shows as written), a redirect's (as UTF-8) or none (then
// the text is dropped).
void writeStdout(std::string_view text) { term::win::WriteStdout(text); }

bool sameFileName(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring x = a.lexically_normal().native();
  const std::wstring y = b.lexically_normal().native();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(),
                                            [](wchar_t p, wchar_t q) { return std::towlower(p) == std::towlower(q); });
}

// A fatal stop: the message, then in console mode a wait for Enter so a
// console window that closes with the program can still be read. Without a
// window or a console (none could be made or attached) the message would
// reach nobody, so it is shown in a message box.
int fatal(const std::string& message, bool window, std::stop_token stop = {}) {
  term::Plain("✖ " + message);
  if (!window && platform::HasConsole()) {
    term::Prompt("\n엔터 키를 누르면 창이 닫힙니다...", stop);
  } else {
    browser::Alert("KestrelPass", message);
  }
  return kExitFatal;
}

// The process has a standard input to read commands from: a console, a pipe
// or a file.
bool hasStdin() {
  HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// The one-time work folder's removal on every way out of a run: the folder
// holds this running program, which only a shell started for after the
// exit can remove.
void cleanOnceWindows(const std::filesystem::path& self) {
  cleanOnce([&self](const std::filesystem::path& dir) { RemoveOnceDir(dir, self); });
}

// The steps at the end of the run, in their order: the log, then the
// one-time work folder.
class EndSteps {
 public:
  explicit EndSteps(std::filesystem::path self) : self_(std::move(self)) {}
  ~EndSteps() {
    term::Close();
    cleanOnceWindows(self_);
  }
  EndSteps(const EndSteps&) = delete;
  EndSteps& operator=(const EndSteps&) = delete;

 private:
  std::filesystem::path self_;
};

// Console control events (Ctrl+C, Ctrl+Break, closing the console window,
// logging off, shutting down). The handler runs on a thread of its own that
// the system starts, possibly while the program is already ending, so what
// it reaches is never destroyed.
ConsoleEnding& consoleEnding() {
  static auto* ending = new ConsoleEnding();
  return *ending;
}

BOOL WINAPI onConsoleEvent(DWORD kind) {
  const bool interrupt = kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT;
  return consoleEnding().Handle(interrupt ? ConsoleEvent::kInterrupt : ConsoleEvent::kClose) ? TRUE : FALSE;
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

int RunWindows(const std::vector<std::wstring>& wide_args) { return RunWindows(wide_args, update::Source{}); }

int RunWindows(const std::vector<std::wstring>& wide_args, const update::Source& update_source) {
  std::vector<std::string> args;
  args.reserve(wide_args.size());
  for (const std::wstring& a : wide_args) args.push_back(base::win::Narrow(a));

  const ParsedArgs parsed = ParseArgs(args);
  if (parsed.outcome != ParsedArgs::Outcome::kOk) {
    // A one-time copy that only shows its usage still goes away with its
    // folder; no temporary folder is made just for that.
    const std::filesystem::path self = selfPath();
    if (!parsed.flags.has_config) startOnce(self, false);
    EndSteps end(self);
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

  // Window mode shows the page in the program window, or in the web browser
  // where the window cannot be made; only a console start has a console.
  const bool window = ModeOf(flags, command) == WinMode::kWindow;
  if (command == Command::kUninstall) {
    // The uninstall asks and answers in message boxes: a console window
    // made for it would stand empty behind them. Started from a console, it
    // still writes there.
    platform::AttachParentConsole();
  } else if (!window) {
    platform::EnsureConsole();
    platform::PrepareConsole("KestrelPass " + std::string(kVersion));
  }
  platform::Init();
  app::values::InitValues();
  browser::Init();

  // The one-time work folder; its removal is the last step of the run on
  // every way out from here, one-shot commands included.
  const std::filesystem::path self = selfPath();
  if (!flags.has_config) startOnce(self, flags.once);
  EndSteps end(self);

  switch (command) {
    case Command::kHelp:
      platform::EnsureConsole();
      writeStdout(UsageText());
      return kExitOK;
    case Command::kVersion:
      writeStdout("KestrelPass " + std::string(kVersion) + "\n");
      return kExitOK;
    case Command::kUninstall:
      return uninstall(uninstallOps());
    case Command::kUnknown:
      platform::EnsureConsole();
      writeStdout(i18n::Tf("알 수 없는 명령어: %s\n", word));
      writeStdout(UsageText());
      return kExitUsage;
    default:
      break;
  }

  // Settings and log.
  auto settings = LoadSettings(flags);
  if (!settings) return fatal(settings.error().Text(), window);
  if (platform::Elevated()) term::Debugf("%s", ElevationNotice(relaunch_error));
  const std::shared_ptr<config::Config> cfg = *settings;

  // The support commands run instead of a node, in the console made for
  // them, through the same runs as on Linux.
  if (command == Command::kDiag) return runDiag();
  if (command == Command::kMonitorTest) {
    return runMonitorTest(*cfg, parsed.rest.size() > 1 ? parsed.rest[1] : std::string());
  }

  // The node's settings, and in window mode without a command the hand-over
  // to a running copy (it shows its page and this start ends), before
  // anything is saved.
  std::function<bool(int)> hand_over;
  if (window && command == Command::kNone) {
    hand_over = [](int port) {
      bool no_window = false;
      if (!showRunning(port, std::chrono::milliseconds(700), &no_window)) return false;
      // A copy in console mode shows nothing: this start, which has no
      // console of its own, says where it is in a message box.
      if (no_window) {
        const std::string text = runsInConsoleText(port);
        term::Plain(text);
        browser::Alert("KestrelPass", text);
      }
      return true;
    };
  }
  if (prepareStart(*cfg, command == Command::kName, flags.port, hand_over)) return kExitOK;

  if (window) {
    std::stop_source run;
    RunInput in;
    in.config = cfg;
    in.flags = flags;
    in.command = command;
    in.rest = parsed.rest;
    in.args = args;
    in.self = self;
    in.once_work = onceWork();
    in.stdin_given = false;
    in.run = run;
    in.update_source = update_source;
    in.window = true;
    GuiInput gui;
    gui.run = run;
    gui.browser = flags.browser;
    gui.tray = StartsHidden(flags, command, install::Supported() && !install::Installed(base::UTF8(self)));
    gui.once_work = in.once_work;
    gui.clean_once = [self] { cleanOnceWindows(self); };
    return runGUI(gui, buildOptions(in));
  }

  // The end of the run, once, whichever thread comes to it first: the
  // goodbye to the peers (at most the sequence's limit), the log, the
  // one-time work folder.
  std::stop_source run;
  std::promise<void> node_waited;
  ShutdownSequence::Steps steps;
  steps.cancel = [run]() mutable { run.request_stop(); };
  steps.await_node = [said = node_waited.get_future().share()](std::chrono::milliseconds limit) {
    static_cast<void>(said.wait_for(limit));
  };
  steps.close_log = [] { term::Close(); };
  steps.clean_once = [self] { cleanOnceWindows(self); };
  auto shutdown = std::make_shared<ShutdownSequence>(std::move(steps));

  // From here Ctrl+C and Ctrl+Break cancel the run, and closing the console
  // (or the session's end) runs the sequence before the system ends us.
  consoleEnding().Arm(run, shutdown);
  static const bool handler_set = ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  static_cast<void>(handler_set);

  RunInput in;
  in.config = cfg;
  in.flags = flags;
  in.command = command;
  in.rest = parsed.rest;
  in.args = args;
  in.self = self;
  in.once_work = onceWork();
  in.stdin_given = hasStdin();
  in.run = run;
  in.update_source = update_source;
  app::settings::Options options = buildOptions(in);

  auto node = app::Start(run.get_token(), std::move(options));
  if (!node) {
    node_waited.set_value();
    return fatal(node.error().Text(), window, run.get_token());
  }
  static_cast<void>((*node)->Wait(run.get_token()));
  node_waited.set_value();
  shutdown->Run();
  // A staged update starts its setup program now, which starts the new
  // version once this one has ended; otherwise a program to start after
  // this run (the installed copy after an install) starts once this run has
  // let go of the peer port.
  const bool updating = (*node)->Updates().Finish();
  const std::string relaunch = updating ? std::string() : (*node)->Install().RelaunchPath();
  node->reset();
  if (!relaunch.empty()) {
    if (auto started = install::Relaunch(relaunch); !started) term::Printf("✖ %v", started.error());
  }
  return kExitOK;
}

}  // namespace entry
