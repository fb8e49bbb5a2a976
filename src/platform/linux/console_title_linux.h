// The terminal's window title in console mode.
#pragma once

#include <string_view>

namespace platform {

// Sets the title of the terminal on standard output (ESC "]0;" text BEL).
// Control characters are removed from the text first, since names of peers
// end up in it and must not end the sequence or start another one. Nothing
// is written when standard output is not a terminal (a redirected run must
// not get escape sequences in its file). Any thread.
void SetTitle(std::string_view text);

// SetTitle on the terminal `fd`, for tests.
void SetTitleOn(int fd, std::string_view text);

}  // namespace platform
