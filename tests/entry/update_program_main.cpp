// The program as the self-update tests build it: the same entry as the real
// one, with releases taken from the test's own server and key
// (update/test_source.h).
#include <string>
#include <vector>

#include "entry/entry.h"
#include "entry/signal_watch.h"
#include "entry/std_fds.h"
#include "update/test_source.h"

int main(int argc, char** argv) {
  entry::KeepStandardDescriptors();
  entry::BlockSignals();
  entry::SignalWatch signals;
  if (!signals.Start()) entry::UnblockSignals();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::Run(args, signals, testing_update::TestSource());
}
