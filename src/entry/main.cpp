#include <string>
#include <vector>

#include "entry/entry.h"
#include "entry/signal_watch.h"
#include "entry/std_fds.h"

int main(int argc, char** argv) {
  // Before anything opens a descriptor: with standard input closed, the
  // signal watch's descriptor would become descriptor 0 and the console
  // would read (and lose) the signals meant for the watch.
  entry::KeepStandardDescriptors();
  // Before any thread starts, so every thread inherits the blocked signals.
  entry::BlockSignals();
  entry::SignalWatch signals;
  if (!signals.Start()) {
    // Without a watch, signals end the program by their default action.
    entry::UnblockSignals();
  }
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::Run(args, signals);
}
