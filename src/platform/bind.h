// The parts of binding app::Options that are the same on every system; the
// system's own operations are bound in bind_linux.cpp and bind_windows.cpp.
#pragma once

#include <string>

#include "app/settings/node_options.h"

namespace platform {

// Empties the fields that only a run on the real desktop gets.
void ClearDesktop(app::Options& o);

// The stand-ins of a dry run over the capture the caller chose: the dry
// injector; the local input played from the file `script` (UTF-8; tests set
// it) when not empty; and the monitors made up by the text `monitors` (as
// ParseMonitors reads it), with their arrangement, when not empty. False
// when no monitors were made up, so the caller binds its own.
bool BindDryStandIns(app::Options& o, const std::string& script, const std::string& monitors);

}  // namespace platform
