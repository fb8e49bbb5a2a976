// The Linux desktop as the entry binds it into the node.
#pragma once

#include <string>

#include "app/options.h"
#include "base/error.h"
#include "config/config.h"

namespace entry {

// The desktop check: whether an X11 or Wayland desktop can capture and
// inject input here. Not called under -dry.
[[nodiscard]] base::Result<void> checkDesktop();

// The platform operations of a run that drives the real desktop (no -dry).
void bindDesktop(app::Options& o, const config::Config& c);

// Operations bound in every run, -dry included: they read the system but
// leave the desktop alone.
void bindSystem(app::Options& o);

// Writes the terminal title sequence (ESC "]0;" title BEL) to standard
// output when it is a terminal.
void setConsoleTitle(const std::string& title);

}  // namespace entry
