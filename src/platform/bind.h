// The parts of binding app::Options that are the same on every system; the
// system's own desktop, capture and injector are made in linux/bind_linux.cpp and
// windows/bind_windows.cpp.
#pragma once

#include <string>

#include "app/settings/node_options.h"

namespace platform {

// Empties the fields that only a run on the real desktop gets: the capture,
// the injector and the desktop.
void ClearDesktop(app::settings::Options& o);

// The input stand-ins of a dry run over the capture the caller chose: the
// dry injector, and the local input played from the file `script` (UTF-8;
// tests set it) when not empty.
void BindDryStandIns(app::settings::Options& o, const std::string& script);

}  // namespace platform
