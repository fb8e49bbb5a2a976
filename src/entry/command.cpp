#include "entry/command.h"

#include <cstdint>

namespace entry {

std::string Lower(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Command ParseCommand(std::string_view w) {
  if (w == "server") return Command::kServer;
  if (w == "join" || w == "client" || w == "연결") return Command::kJoin;
  if (w == "name" || w == "setup" || w == "이름") return Command::kName;
  if (w == "diag") return Command::kDiag;
  if (w == "monitortest" || w == "모니터검사") return Command::kMonitorTest;
  if (w == "uninstall") return Command::kUninstall;
  if (w == "help" || w == "/?" || w == "-h" || w == "--help") return Command::kHelp;
  if (w == "version" || w == "-v" || w == "--version") return Command::kVersion;
  return Command::kUnknown;
}

bool MayShowWindow(Command c) { return c == Command::kNone || c == Command::kServer || c == Command::kJoin; }

int MonitorTestSeconds(std::string_view arg) {
  constexpr int kDefault = 60;
  size_t i = 0;
  bool negative = false;
  if (i < arg.size() && (arg[i] == '+' || arg[i] == '-')) negative = arg[i++] == '-';
  if (i == arg.size()) return kDefault;
  int64_t v = 0;
  for (; i < arg.size(); ++i) {
    if (arg[i] < '0' || arg[i] > '9') return kDefault;
    v = v * 10 + (arg[i] - '0');
    if (v > 600) return kDefault;
  }
  if (negative || v < 5) return kDefault;
  return static_cast<int>(v);
}

}  // namespace entry
