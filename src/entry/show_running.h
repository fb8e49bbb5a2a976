// Handing over to a copy that already runs: a second window-mode start asks
// the running copy to show its window and ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/webport/web_server.h"

namespace entry {

// Sends "GET /show" to 127.0.0.1 at `port` and answers true only when the
// status is 200 and the body is exactly "KestrelPass" (the running copy's
// answer after it brought its window forward). Any failure, including a
// whole exchange longer than `limit`, answers false. `no_window`, when
// given, is set to whether the running copy said it has no window to show
// (it runs in console mode; see isNoWindowAnswer).
bool showRunning(int port, std::chrono::milliseconds limit = std::chrono::milliseconds(700), bool* no_window = nullptr);

// Whether an HTTP response is the running copy's answer. Reads at most 64
// bytes of the body. `closed`: the server has closed the connection, so a
// body without a length ends where the response ends; otherwise such a body
// may still grow and does not count yet.
bool isShowAnswer(std::string_view response, bool closed = true);

// Whether the head of an answer carries app::webport::kNoWindowHeader (the
// name in any case, the value "none"): the running copy has no window.
bool isNoWindowAnswer(std::string_view response);

// What a second start says, translated, when the copy running with peer
// port `port` has no window: that it runs in a console, and where its page
// opens (its console's settings command, or the page's loopback address).
std::string runsInConsoleText(int port);

// What a console start says, translated, beside the copy running with peer
// port `port` that it asked to show itself: runsInConsoleText when that copy
// has no window (`no_window`), else that it runs with its window, which has
// come forward.
std::string runningCopyText(int port, bool no_window);

}  // namespace entry
