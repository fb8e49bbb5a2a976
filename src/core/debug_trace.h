// The key trace that writes each decision to the debug log.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/format.h"
#include "core/controller.h"
#include "term/term.h"

namespace core {

// For Controller::SetKeyTrace: "[debug] " lines in the log file only, never
// translated.
inline KeyTrace DebugLogTrace() {
  return [](std::string_view format, std::span<const base::FmtArg> args) { term::Vdebugf(format, args); };
}

}  // namespace core
