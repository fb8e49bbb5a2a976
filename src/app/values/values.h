// Values of the app package made once when the program starts: error values
// the user sees, the feedback address, two text patterns, the pairing page's
// words and the program files of each platform. Read-only afterwards, so any
// task may read them without a lock.
//
// The entry calls InitValues once the language is known and before the first
// task starts; every accessor also makes the values on first use, so a value
// read earlier (a test) is never missing. The texts stay in the language of
// that moment for the whole run.
#pragma once

#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace app::values {

// Families of the error values below, for err.Is(...).
inline constexpr base::ErrorId kErrOneTimeLayout{"app.one_time_layout"};
inline constexpr base::ErrorId kErrClipBusy{"app.clip_busy"};
inline constexpr base::ErrorId kErrLinkClosed{"app.link_closed"};
inline constexpr base::ErrorId kErrLazyGone{"app.lazy_gone"};

// Makes every value below (once per process; later calls do nothing).
void InitValues();

// A one-time run was asked to change a place, a block or the arrangement.
const base::Error& errOneTimeLayout();
// Clipboard text is still being sent to that peer.
const base::Error& errClipBusy();
// The link ended during a file transfer.
const base::Error& errLinkClosed();
// Offered files can no longer be fetched.
const base::Error& errLazyGone();

// Where feedback is posted: KESTRELPASS_FEEDBACK_URL when set and not empty,
// else the maker's HTTPS endpoint "/api/feedback"; empty in a build that
// names no endpoint host.
const std::string& feedbackURL();

// One or more characters that may not stand in a file name: \ / : * ? " < > |
// and white space.
const std::regex& unsafeName();
// The word "PC" at the start of a text or after white space, "(" or "[";
// group 1 holds the leading character (empty at the start).
const std::regex& pcWord();

// The pairing page's words: key and Korean text, which the page translates
// into the visitor's language.
const std::vector<std::pair<std::string_view, std::string_view>>& pairWords();

// "누름" or "뗌", translated: a key or button pressed or released.
std::string_view DownText(bool down);

}  // namespace app::values
