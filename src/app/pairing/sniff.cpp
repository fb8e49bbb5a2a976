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
    auto waited = sock.Wait(netx::WaitFor::kRead, deadline, stop);
    if (!waited) return base::Fail(waited.error());
    if (*waited == netx::Waited::kTimeout) return base::Fail(base::Error("first byte: timeout"));
    if (*waited == netx::Waited::kStopped) return base::Fail(base::Error("first byte: cancelled"));
    char byte = 0;
    netx::Io io = sock.Peek(std::span<char>(&byte, 1));
    switch (io.status) {
      case netx::Io::kDone:
        return byte == 0x16;
      case netx::Io::kAgain:
        continue;
      case netx::Io::kEnd:
        return base::Fail(base::Error("first byte: connection closed"));
      case netx::Io::kFailed:
        return base::Fail(base::Error::FromSyscall("recv", io.err));
    }
  }
}

}  // namespace app::pairing
