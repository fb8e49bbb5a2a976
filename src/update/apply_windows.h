// The Windows side of applying an update, beside update/apply.h. Windows
// only.
#pragma once

#include <string>
#include <vector>

namespace update {

// The setup program's arguments for the relaunch arguments `args` that the
// scheduling built: the four silent-install switches, then "/RELAUNCH=2"
// when `args` holds "-tray" or "--tray" (the program comes back hidden),
// else "/RELAUNCH=1". Nothing else of `args` is passed on.
std::vector<std::wstring> SetupArguments(const std::vector<std::string>& args);

}  // namespace update
