// Console input state. Internal to ui.
#pragma once

namespace ui::detail {

// Returns the console input to standard input with an empty buffer (tests).
void ResetInput();

}  // namespace ui::detail
