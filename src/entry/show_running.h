// Handing over to a copy that already runs: a second window-mode start asks
// the running copy to show its window and ends.
#pragma once

#include <chrono>
#include <string_view>

namespace entry {

// Sends "GET /show" to 127.0.0.1 at `port` and answers true only when the
// status is 200 and the body is exactly "KestrelPass" (the running copy's
// answer after it brought its window forward). Any failure, including a
// whole exchange longer than `limit`, answers false.
bool showRunning(int port, std::chrono::milliseconds limit = std::chrono::milliseconds(700));

// Whether an HTTP response is the running copy's answer. Reads at most 64
// bytes of the body. `closed`: the server has closed the connection, so a
// body without a length ends where the response ends; otherwise such a body
// may still grow and does not count yet.
bool isShowAnswer(std::string_view response, bool closed = true);

}  // namespace entry
