// Questions on the text console: the code of another computer, and whether
// to allow a connection request. The console's reader hands the next line to
// the oldest open question, so an answer is never taken as a command.
#include "app/link.h"

namespace app {

bool Node::hasConsoleInput() const { return console.Interactive(); }

bool Node::askConsole(const std::string& question, std::function<void(std::string)> answer) {
  if (!hasConsoleInput()) return false;
  console.Ask(question, std::move(answer));
  return true;
}

}  // namespace app
