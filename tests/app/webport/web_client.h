// A raw HTTP client for the small web server's tests: sends the request
// bytes as given and reads everything until the server closes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app::testing {

// One connection to host:port, optionally from a given local address.
class RawClient {
 public:
  RawClient(const std::string& host, uint16_t port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (source != nullptr) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Ok() const { return ok_; }
  int Fd() const { return fd_; }
  // The system error that ended the last ReadAll (ECONNRESET for a reset),
  // 0 when the server closed in order or the limit ended it.
  int ReadError() const { return error_; }
  // The last ReadAll ended at its limit, the connection still open.
  bool TimedOut() const { return timed_out_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything the server writes until it closes (a generous limit guards a
  // server that never does).
  std::string ReadAll(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::string out;
    timed_out_ = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        timed_out_ = true;
        break;
      }
      char buf[16384];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) error_ = errno;
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int error_ = 0;
  bool timed_out_ = false;
};

// Sends one request and returns the whole answer.
inline std::string Fetch(uint16_t port, std::string_view request, const char* source = nullptr,
                         const std::string& host = "127.0.0.1") {
  RawClient c(host, port, source);
  if (!c.Ok() || !c.Send(request)) return "<connect failed>";
  return c.ReadAll();
}

// The parts of an answer.
struct Answer {
  int status = 0;
  std::string head;  // the status line and header lines
  std::string body;
};

inline Answer Split(const std::string& raw) {
  Answer a;
  const size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.head = raw.substr(0, end + 2);
  a.body = raw.substr(end + 4);
  if (raw.starts_with("HTTP/1.1 ") && raw.size() >= 12) a.status = std::stoi(raw.substr(9, 3));
  return a;
}

// A GET in Korean with the extra header lines given.
inline std::string Get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nAccept-Language: ko\r\n" + std::string(extra) + "\r\n";
}

}  // namespace app::testing
