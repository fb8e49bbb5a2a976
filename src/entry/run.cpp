#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/node.h"
#include "app/values/values.h"
#include "base/path_text.h"
#include "browser/window.h"
#include "config/config.h"
#include "config/paths.h"
#include "ei/ei_errors.h"
#include "entry/args.h"
#include "entry/command.h"
#include "entry/defaults.h"
#include "entry/entry.h"
#include "entry/once.h"
#include "entry/options.h"
#include "entry/run_gui.h"
#include "entry/self_path.h"
#include "entry/settings_file.h"
#include "entry/show_running.h"
#include "entry/std_fds.h"
#include "entry/support.h"
#include "entry/uninstall.h"
#include "entry/usage_text.h"
#include "entry/version.h"
#include "entry/window.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "platform/linux/backend_linux.h"
#include "platform/linux/console_title_linux.h"
#include "term/term.h"

namespace entry {

namespace {

// The steps scheduled for the end of the run, in their order.
class EndSteps {
 public:
  explicit EndSteps(SignalWatch& signals) : signals_(signals) {}
  ~EndSteps() {
    signals_.Stop();
    term::Close();
    cleanOnce();
  }
  EndSteps(const EndSteps&) = delete;
  EndSteps& operator=(const EndSteps&) = delete;

 private:
  SignalWatch& signals_;
};

void writeStdout(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A fatal stop: the message, then in console mode a wait for Enter so a
// console window that closes with the program can still be read.
int fatal(const std::string& message, bool window, std::stop_token stop = {}) {
  term::Plain("✖ " + message);
  if (window) {
    // A window-mode run may have no terminal: the user sees the dialog.
    // Without a dialog program the line above is all there is; it is not
    // repeated.
    browser::Alert("KestrelPass", message, browser::AlertFallback::kNone);
  } else {
    term::Prompt("\n엔터 키를 누르면 창이 닫힙니다...", stop);
  }
  return kExitFatal;
}

}  // namespace

int Run(const std::vector<std::string>& args, SignalWatch& signals) { return Run(args, signals, update::Source{}); }

int Run(const std::vector<std::string>& args, SignalWatch& signals, const update::Source& update_source) {
  app::values::InitValues();
  ei::Init();
  browser::Init();

  // Flags.
  const ParsedArgs parsed = ParseArgs(args);
  const std::filesystem::path self = selfPath();
  if (parsed.outcome != ParsedArgs::Outcome::kOk) {
    // A one-time copy that only shows its usage still goes away with its
    // folder; no temporary folder is made just for that.
    if (!parsed.flags.has_config) startOnce(self, false);
    EndSteps end(signals);
    writeStdout(UsageText());
    return kExitUsage;
  }
  const Flags& flags = parsed.flags;

  // The command word.
  const std::string word = parsed.rest.empty() ? std::string() : Lower(parsed.rest[0]);
  const Command command = parsed.rest.empty() ? Command::kNone : ParseCommand(word);
  if (command == Command::kUninstall) return uninstall(uninstallOps());

  // The one-time work folder, removed by the end steps on every way out
  // from here.
  if (!flags.has_config) startOnce(self, flags.once);
  EndSteps end(signals);

  // Mode.
  const bool window =
      windowModeBuilt() && MayShowWindow(command) && !flags.console && (windowSupported() || flags.browser);
  if (!window) platform::SetTitle("KestrelPass " + std::string(kVersion));

  // Settings and log.
  std::string settings_note;
  auto settings = LoadSettings(flags, &settings_note);
  if (!settings) return fatal(settings.error().Text(), window);
  const std::shared_ptr<config::Config> cfg = *settings;

  // One-shot commands.
  switch (command) {
    case Command::kHelp:
      term::Plain(UsageText());
      return kExitOK;
    case Command::kVersion:
      term::Plain("KestrelPass " + std::string(kVersion));
      return kExitOK;
    case Command::kUnknown:
      term::Plain(i18n::Tf("알 수 없는 명령어: %s\n", word));
      term::Plain(UsageText());
      return kExitUsage;
    case Command::kDiag:
      return runDiag();
    case Command::kMonitorTest:
      return runMonitorTest(*cfg, parsed.rest.size() > 1 ? parsed.rest[1] : std::string());
    default:
      break;
  }

  // The node's settings, and in window mode without a command
  // the hand-over to a running copy, before anything is saved.
  std::function<bool(int)> hand_over;
  if (window && command == Command::kNone) {
    hand_over = [](int port) {
      bool no_window = false;
      if (!showRunning(port, std::chrono::milliseconds(700), &no_window)) return false;
      // A copy in console mode shows nothing: this start says where it is,
      // on the terminal and, as a window-mode start may have none, in a
      // dialog.
      if (no_window) {
        const std::string text = runsInConsoleText(port);
        term::Plain(text);
        browser::Alert("KestrelPass", text, browser::AlertFallback::kNone);
      }
      handedOver();
      return true;
    };
  }
  // Where the settings went when the user's folder could not be made: said
  // once, by the starts that keep settings.
  if (!settings_note.empty()) term::Plain(settings_note);
  if (prepareStart(*cfg, command == Command::kName, flags.port, hand_over)) return kExitOK;

  // The desktop.
  if (!flags.dry) {
    if (auto ok = platform::Supported(); !ok) {
      return fatal(
          ok.error().Text() + "\n" + std::string(i18n::T("(네트워크 동작만 시험하려면 -dry 옵션으로 실행하세요)")),
          window);
    }
  }

  // From here a signal cancels the run.
  std::stop_source run;
  signals.Arm(run);

  // The options.
  RunInput in;
  in.config = cfg;
  in.flags = flags;
  in.command = command;
  in.rest = parsed.rest;
  in.args = args;
  in.self = self;
  in.once_work = onceWork();
  in.stdin_given = StdinGiven();
  in.run = run;
  in.update_source = update_source;
  in.window = window;
  std::vector<std::string> notices;
  app::settings::Options options = buildOptions(in, &notices);

  if (window) {
    GuiInput gui;
    gui.run = run;
    gui.browser = flags.browser;
    gui.tray = StartsHidden(flags, command, install::Supported() && !install::Installed(base::UTF8(self)));
    gui.once_work = in.once_work;
    gui.notices = std::move(notices);
    return runGUI(gui, std::move(options));
  }

  // Console mode: run until cancelled. The desktop is kept past the node:
  // its virtual files are ended at the exit.
  const std::shared_ptr<desktop::Desktop> desk = options.Desk;
  auto node = app::Start(run.get_token(), std::move(options));
  if (!node) return fatal(node.error().Text(), window, run.get_token());
  // After the node's banner, where they stay in sight.
  for (const std::string& line : notices) term::Printf("%s", line);
  static_cast<void>((*node)->Wait(run.get_token()));
  const std::string relaunch = (*node)->Install().RelaunchPath();
  node->reset();
  // Reads still waiting in the virtual files end with an error first, so
  // this never hangs on a file manager that is copying.
  if (desk) desk->Close();
  term::Plain("KestrelPass를 종료합니다.");
  // The installed copy starts only now that this run has let go of the
  // peer port it will listen on.
  if (!relaunch.empty()) {
    if (auto started = install::Relaunch(relaunch); !started) term::Printf("✖ %v", started.error());
  }
  return kExitOK;
}

}  // namespace entry
