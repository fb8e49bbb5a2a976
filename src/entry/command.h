// The command word: the first argument after the flags, compared in lower
// case; later arguments belong to the command.
#pragma once

#include <string>
#include <string_view>

namespace entry {

enum class Command {
  kNone,         // no command word: run the node
  kServer,       // "server"
  kJoin,         // "join", "client", "연결"
  kName,         // "name", "setup", "이름"
  kDiag,         // "diag"
  kMonitorTest,  // "monitortest", "모니터검사"
  kUninstall,    // "uninstall"
  kHelp,         // "help", "/?", "-h", "--help"
  kVersion,      // "version", "-v", "--version"
  kUnknown,
};

// The word in lower case (ASCII letters; other characters stay as they are).
std::string Lower(std::string_view word);

// The command of a lower-case word.
Command ParseCommand(std::string_view lower_word);

// Commands that run the node and may show the window: none, server, join.
bool MayShowWindow(Command c);

// The monitor test's seconds: the argument as a decimal integer from 5 to
// 600, else 60.
int MonitorTestSeconds(std::string_view arg);

}  // namespace entry
