// The Windows program as the end-to-end update test under wine builds it
// (scripts/test-wine-install): the same entry as the real one, with releases
// taken from the test's own server and key (update/test_source.h).
#include <string>
#include <vector>

#include "entry/win_entry.h"
#include "update/test_source.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::RunWindows(args, testing_update::TestSource());
}
