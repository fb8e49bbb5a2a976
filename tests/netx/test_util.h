// Helpers shared by the netx tests: fast time limits, a one-shot accepting
// side on a loopback port, a raw TLS client for malformed or partial input.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <openssl/ssl.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "fakes/eventually.h"
#include "netx/auth.h"
#include "netx/codes.h"
#include "netx/conn.h"
#include "netx/server_handshake.h"
#include "netx/socket.h"
#include "netx/tls_config.h"
#include "proto/codec.h"
#include "proto/records.h"

namespace netx::testing {

using namespace std::chrono_literals;

// Short limits so tests never sleep through the protocol's seconds. The
// limits that end a stalled connection stretch with the machine's load, as
// every wait of the tests does: a busy machine connects and shakes hands
// slowly, it does not fail; a test of one of those limits sets its own.
inline Timing Fast() {
  using testing_wait::Scaled;
  Timing t;
  t.connect = Scaled(2s);
  t.handshake = Scaled(3s);
  t.request = Scaled(4s);
  t.approval = 3s;
  t.approval_poll = 20ms;
  t.bad_code_delay = 30ms;
  t.write = Scaled(2s);
  return t;
}

inline proto::Intro MakeIntro(std::string name, std::string id, std::string group = "g1") {
  proto::Intro in;
  in.version = "2.0.1";
  in.id = std::move(id);
  in.name = std::move(name);
  in.port = 24850;
  in.os = "linux";
  in.group = std::move(group);
  return in;
}

#ifdef _WIN32
// Open handles of this process (sockets are handles on Windows); -1 when
// the system does not count them (wine answers 0).
inline int FdCount() {
  DWORD n = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &n) || n == 0) return -1;
  return static_cast<int>(n);
}
inline std::string FdList() { return {}; }
#else
// Open descriptors of this process.
inline int FdCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// The open descriptors with what they point at, for failure messages.
inline std::string FdList() {
  std::string out;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    char target[256] = {};
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    out += std::string(e->d_name) + "->" + (n > 0 ? target : "?") + " ";
  }
  closedir(d);
  return out;
}
#endif

using testing_wait::Eventually;

// The accepting side of one connection on 127.0.0.1, run on its own thread.
// After a successful handshake it answers with the welcome of `intro` (unless
// `welcome` is off) and keeps the connection for the test.
class OneServer {
 public:
  explicit OneServer(Keys keys, Timing timing = Fast(), bool welcome = true) : keys_(std::move(keys)), timing_(timing) {
    listener_ = std::move(*Listener::Listen("127.0.0.1", 0));
    tls_ = *NewServerTLSConfig();
    thread_ = std::jthread([this, welcome](std::stop_token stop) {
      auto sock = listener_.Accept(stop, timing_.keep_alive);
      if (!sock) {
        result_.set_value(Accepted{});
        return;
      }
      Accepted acc = ServerHandshake(std::move(*sock), tls_, keys_, timing_, stop);
      if (acc.ok() && welcome) {
        auto sent = acc.conn->SendWelcome(MakeIntro("server", "sid", keys_.group), acc.mode, keys_);
        if (!sent) acc.error = sent.error();
      }
      result_.set_value(std::move(acc));
    });
  }
  ~OneServer() { thread_.request_stop(); }

  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_.Port()); }
  Accepted Result() { return result_.get_future().get(); }
  std::future<Accepted> Future() { return result_.get_future(); }

 private:
  Keys keys_;
  Timing timing_;
  Listener listener_;
  TLSConfig tls_;
  std::promise<Accepted> result_;
  std::jthread thread_;
};

inline void CloseSocket(int fd) {
#ifdef _WIN32
  closesocket(static_cast<SOCKET>(fd));
#else
  close(fd);
#endif
}

#ifndef _WIN32
// OpenSSL writes to its socket with plain send(): on a connection the other
// side has closed, that raises SIGPIPE, which would end the whole test
// program instead of failing the write. While one lives, SIGPIPE is held
// back on this thread, and one raised meanwhile is taken back.
class NoPipeSignal {
 public:
  NoPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoPipeSignal() {
    if (!was_pending_) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoPipeSignal(const NoPipeSignal&) = delete;
  NoPipeSignal& operator=(const NoPipeSignal&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};
#else
// Windows raises no signal for a write to a closed connection.
struct NoPipeSignal {
  // User-provided, so that a guard that does nothing is no unused variable.
  NoPipeSignal() {}
};
#endif

// A blocking TLS 1.3 client written straight on OpenSSL, for input that Dial
// would never send.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    fd_ = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
#else
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) CloseSocket(fd_);
  }
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  bool Handshake() {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    NoPipeSignal quiet;
    if (SSL_connect(ssl_) != 1) return false;
    return SSL_export_keying_material(ssl_, ekm_.data(), ekm_.size(), "EXPORTER-kestrelpass-link-proof", 31, nullptr, 0,
                                      0) == 1;
  }
  Ekm ExportedKey() const { return Ekm(ekm_); }

  bool WriteRaw(std::string_view bytes) {
    NoPipeSignal quiet;
    size_t n = 0;
    return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) == 1 && n == bytes.size();
  }
  bool WriteMsg(const proto::Msg& m) {
    std::string buf;
    if (!proto::Append(buf, m)) return false;
    return WriteRaw(buf);
  }
  // One frame, or nullopt when the connection ended.
  std::optional<proto::Msg> ReadMsg() {
    char head[2];
    if (!ReadFull(head, 2)) return std::nullopt;
    size_t len = size_t{static_cast<unsigned char>(head[0])} << 8 | static_cast<unsigned char>(head[1]);
    std::string body(len, '\0');
    if (!ReadFull(body.data(), len)) return std::nullopt;
    auto m = proto::Decode(body);
    if (!m) return std::nullopt;
    return *m;
  }
  void CloseNow() {
    if (fd_ >= 0) {
      CloseSocket(fd_);
      fd_ = -1;
    }
  }

 private:
  bool ReadFull(char* dst, size_t n) {
    NoPipeSignal quiet;  // a failed read may answer with an alert
    while (n > 0) {
      size_t got = 0;
      if (SSL_read_ex(ssl_, dst, n, &got) != 1) return false;
      dst += got;
      n -= got;
    }
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::array<uint8_t, kEkmSize> ekm_{};
};

inline proto::Msg Bytes(uint8_t type, std::string data) {
  proto::Msg m;
  m.type = type;
  m.data = std::move(data);
  return m;
}

}  // namespace netx::testing
