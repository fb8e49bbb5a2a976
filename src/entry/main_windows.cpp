#include <string>
#include <vector>

#include "entry/win_entry.h"

// Built with -municode: the arguments arrive as UTF-16, as Windows keeps them.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return entry::RunWindows(args);
}
