// The first-byte sniff of an accepted connection: a TLS record starts a
// peer's handshake; anything else is a browser or a script.
#include <chrono>

#include "app/pairing/pairing.h"
#include "base/format.h"
#include "netx/server_handshake.h"
#include "netx/socket.h"
#include "term/term.h"

namespace app::pairing {

base::Result<bool> Sniff(netx::Socket& sock, base::Duration limit, std::stop_token stop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The byte is looked for before any wait: a connection that was told to
    // stop (dropped for a newcomer) before its task ran may still carry a
    // whole request, and what has already arrived is served without waiting.
    char byte = 0;
    netx::Io io = sock.Peek(std::span<char>(&byte, 1));
    switch (io.status) {
      case netx::Io::kDone:
        return byte == 0x16;
      case netx::Io::kAgain:
        break;
      case netx::Io::kEnd:
        return base::Fail(base::Error("first byte: connection closed"));
      case netx::Io::kFailed:
        return base::Fail(base::Error::FromSyscall("recv", io.err));
    }
    auto waited = sock.Wait(netx::WaitFor::kRead, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == netx::Waited::kTimeout) return base::Fail(base::Error("first byte: timeout"));
    if (*waited == netx::Waited::kStopped) return base::Fail(base::Error("first byte: cancelled"));
  }
}

}  // namespace app::pairing
