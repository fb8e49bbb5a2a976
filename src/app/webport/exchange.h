// One connection of the small web server as its handlers see it. Private
// to the package's sources.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/webport/http.h"
#include "app/webport/web_server.h"
#include "i18n/i18n.h"
#include "netx/socket.h"

namespace app::webport {

// One connection's exchange: the socket under one deadline for everything
// and a shorter one for reading the request, the request once read, and who
// is asking.
class WebServer::Exchange {
 public:
  Exchange(netx::Socket& sock, std::stop_token stop, base::Duration limit, base::Duration request_limit)
      : sock_(sock),
        stop_(std::move(stop)),
        deadline_(std::chrono::steady_clock::now() + limit),
        read_deadline_(std::chrono::steady_clock::now() + std::min(limit, request_limit)) {}

  base::Result<size_t> Read(std::span<char> buf) { return netx::RecvWithin(sock_, buf, read_deadline_, stop_); }

  // Writes everything or gives up; write errors end the exchange quietly.
  bool Write(std::string_view data) {
    while (!data.empty() && !failed_) {
      const netx::Io io = sock_.Send(std::span<const char>(data.data(), data.size()));
      if (io.status == netx::Io::kDone) {
        data.remove_prefix(io.n);
        continue;
      }
      if (io.status != netx::Io::kAgain) {
        failed_ = true;
        break;
      }
      auto waited = sock_.Wait(netx::WaitFor::kWrite, deadline_, stop_);
      if (!waited || *waited != netx::Waited::kReady) failed_ = true;
    }
    return !failed_;
  }

  void Reply(int status, std::string_view type, std::string_view body, const std::vector<std::string>& extra = {}) {
    Write(FormatResponse(status, type, body, extra, Head()));
  }
  void Text(int status, std::string_view body) { Reply(status, "text/plain; charset=utf-8", body); }
  void Html(int status, std::string_view body) { Reply(status, "text/html; charset=utf-8", body); }

  bool Head() const { return req.method == "HEAD"; }

  // Whatever the caller sent past its request is read and dropped, so that
  // closing with unread bytes does not reset the connection under the
  // answer before the caller has read it.
  void Drain() {
    std::array<char, 4096> buf{};
    for (size_t total = 0; total < kHttpMaxRequest;) {
      const netx::Io io = sock_.Recv(buf);
      if (io.status != netx::Io::kDone) return;
      total += io.n;
    }
  }

  netx::Socket& Sock() { return sock_; }
  const std::stop_token& Stop() const { return stop_; }

  HttpRequest req;
  i18n::Lang lang;
  std::string host;  // the local address the caller reached
  std::string ip;    // the caller's address
  std::string ua;    // its user agent in lower case

 private:
  netx::Socket& sock_;
  std::stop_token stop_;
  netx::Deadline deadline_;
  netx::Deadline read_deadline_;  // only requests are read
  bool failed_ = false;
};

}  // namespace app::webport
