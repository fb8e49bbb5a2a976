#include "tls_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "netx/auth.h"
#include "netx/dial.h"
#include "netx/server_handshake.h"
#include "netx/socket.h"
#include "netx/tls_config.h"

namespace bench {

namespace {
constexpr char kGroup[] = "bench-group";
constexpr char kGroupKey[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

proto::Intro Intro(std::string name, std::string id) {
  proto::Intro in;
  in.version = "2.0.1";
  in.id = std::move(id);
  in.name = std::move(name);
  in.port = 24850;
  in.os = "linux";
  in.group = kGroup;
  return in;
}
}  // namespace

ConnPair MakeConnPair() {
  ConnPair out;
  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  if (!listener) {
    out.error = listener.error().Text();
    return out;
  }
  auto tls = netx::NewServerTLSConfig();
  if (!tls) {
    out.error = tls.error().Text();
    return out;
  }
  netx::Keys keys;
  keys.group = kGroup;
  keys.group_key = kGroupKey;
  netx::Timing timing;
  std::promise<netx::Accepted> accepted;
  std::jthread server([&](std::stop_token stop) {
    auto sock = listener->Accept(stop, timing.keep_alive);
    if (!sock) {
      netx::Accepted none;
      none.error = sock.error();
      accepted.set_value(std::move(none));
      return;
    }
    netx::Accepted acc = netx::ServerHandshake(std::move(*sock), *tls, keys, timing, stop);
    if (acc.ok()) {
      auto sent = acc.conn->SendWelcome(Intro("acceptor", "b0"), acc.mode, keys);
      if (!sent) acc.error = sent.error();
    }
    accepted.set_value(std::move(acc));
  });
  netx::Auth auth;
  auth.mode = "group";
  auth.group = kGroup;
  auth.group_key = kGroupKey;
  auto dialed = netx::Dial({}, "127.0.0.1:" + std::to_string(listener->Port()), auth, Intro("dialler", "a0"), timing);
  netx::Accepted acc = accepted.get_future().get();
  if (!dialed) {
    out.error = "dial: " + dialed.error().Text();
    return out;
  }
  if (!acc.ok()) {
    out.error = "accept: " + acc.error->Text();
    return out;
  }
  out.dialler = std::move(dialed->conn);
  out.acceptor = std::move(acc.conn);
  return out;
}

TcpPair::TcpPair() {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    if (l >= 0) ::close(l);
    return;
  }
  a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(a, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(a);
    a = -1;
  } else {
    b = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(l);
  int one = 1;
  for (int fd : {a, b}) {
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

TcpPair::~TcpPair() {
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace bench
