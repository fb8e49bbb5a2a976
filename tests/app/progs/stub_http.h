// A tiny HTTP answerer on 127.0.0.1 for tests: each connection's request
// head is read and recorded, the canned raw answer for its path is written,
// and the connection is closed. Paths without an answer get a 404.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app::testing {

class StubHttp {
 public:
  StubHttp() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StubHttp() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  int Port() const { return port_; }
  std::string Base() const { return "127.0.0.1:" + std::to_string(port_); }

  // The raw answer (status line, headers and body) for `path`.
  void Answer(const std::string& path, std::string raw) {
    std::lock_guard lock(mu_);
    answers_[path] = std::move(raw);
  }
  // A 200 answer with a Content-Length.
  static std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  }
  // The paths asked for, in order.
  std::vector<std::string> Paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const size_t sp1 = head.find(' ');
      const size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
      const std::string path = sp2 == std::string::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string raw = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      {
        std::lock_guard lock(mu_);
        paths_.push_back(path);
        if (auto it = answers_.find(path); it != answers_.end()) raw = it->second;
      }
      size_t off = 0;
      while (off < raw.size()) {
        const ssize_t n = ::send(c, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> answers_;  // Guarded by mu_.
  std::vector<std::string> paths_;              // Guarded by mu_.
  std::thread thread_;
};

}  // namespace app::testing
