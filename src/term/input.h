// Console input state. Internal to ui.
#pragma once

namespace term::detail {

// Returns the console input to standard input with an empty buffer (tests).
void ResetInput();

}  // namespace term::detail
