// Accepted connections: a browser or script is told from a peer by the first
// byte; a peer goes through the secured handshake and then runs its link on
// the same task.
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "netx/server_handshake.h"
#include "netx/socket.h"
#include "ui/ui.h"

namespace app {

base::Result<bool> sniff(netx::Socket& sock, base::Duration limit, std::stop_token stop) {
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

namespace {

// Lowers the count of pending connections once, at the latest on return.
class Pending {
 public:
  explicit Pending(std::atomic<int>* n) : n_(n) {}
  ~Pending() { Release(); }
  void Release() {
    if (n_) n_->fetch_sub(1);
    n_ = nullptr;
  }

 private:
  std::atomic<int>* n_;
};

}  // namespace

void Node::handleIncoming(std::stop_token ctx, netx::Socket sock, std::atomic<int>* pending) {
  Pending counted(pending);
  auto tls = sniff(sock, o_.Timing.sniff, ctx);
  if (!tls) return;
  if (!*tls) {
    counted.Release();
    serveHTTP(std::move(sock), true);
    return;
  }
  const std::string address = netx::HostOf(sock.RemoteAddr());
  netx::Keys k = keys();
  k.passes = [this](const std::string& ip) { return passesFor(ip); };
  k.use_pass = [this](const std::string& pass) { usePass(pass); };
  netx::Accepted acc = netx::ServerHandshake(std::move(sock), tls_, k, o_.NetTiming, ctx);
  if (!acc.ok()) {
    // Notices for peers that need the code or run another version, and the
    // wrong-code bookkeeping, hook in here.
    ui::Debugf("handshake from %s failed: %v", address, base::StripControl(acc.error->Text()));
    return;
  }
  const proto::Intro peer = *acc.peer;
  std::shared_ptr<netx::Conn> conn(std::move(acc.conn));
  if (peer.id == id_) {
    conn->Close();
    return;
  }
  if (paused(peer.id)) {
    if (acc.mode == "group" && !peer.manual) {
      const proto::Msg bye = byeMsg(kByePause);
      (void)conn->WriteMsgs(std::span<const proto::Msg>(&bye, 1));
      conn->Close();
      return;
    }
    setPaused(peer.id, false);
  }
  migrateName(peer.id, peer.name);
  auto [place, changed] = reconcileSide(peer.name, peer.id, peer.peer_side, peer.side_time);
  (void)changed;
  if (auto sent = conn->SendWelcome(intro(peer.name), acc.mode, k); !sent) {
    ui::Debugf("welcome to %s: %v", address, sent.error());
    conn->Close();
    return;
  }
  if (!peer.one_time) {
    int64_t port = 0;
    cfg_->Read([&](const config::Config& c) { port = c.port; });
    rememberPeer(peer.id, peer.name, withPort(address, peer.port > 0 ? peer.port : static_cast<int>(port)));
  }
  counted.Release();
  runLink(ctx, std::move(conn), peer, false, place);
}

}  // namespace app
