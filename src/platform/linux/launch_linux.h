// Starting programs that outlive the call (a browser, a URL opener), and
// opening web addresses.
//
// Threads: any thread. Each started program is waited for by a thread of its
// own, so it never lingers as a zombie and nothing here waits for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Starts a program (argv[0] looked up on PATH, without a shell) and leaves it
// running. Fails when it cannot be found or started.
[[nodiscard]] base::Result<void> StartInBackground(const std::vector<std::string>& argv);

// Whether `url` may be handed to a URL opener: an http or https address
// without white space or control characters. Anything else (a file, a
// desktop entry, a word that starts with "-") could make the opener run or
// open something that is not a web page.
bool IsWebAddress(std::string_view url);

// Opens a web address in the user's browser: the first of xdg-open, "gio
// open" and sensible-browser that is on PATH and starts. Answers whether one
// started. The opener's own output goes to the debug log (with the address,
// which may carry a token, left out), never to the console; when none
// starts, or the one started ends in failure, the user is told in the
// program's own words that no browser opened. Addresses that are not
// IsWebAddress are refused.
bool OpenURL(const std::string& url);

}  // namespace platform
