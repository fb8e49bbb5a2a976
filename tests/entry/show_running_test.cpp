#include "entry/show_running.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace entry {
namespace {

TEST(ShowRunning, Answers) {
  struct Case {
    std::string response;
    bool closed;
    bool yes;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nKestrelPass", false, true},
      {"HTTP/1.1 200 OK\r\ncontent-length:11\r\n\r\nKestrelPass", false, true},
      {"HTTP/1.0 200 OK\r\n\r\nKestrelPass", true, true},    // body until the close
      {"HTTP/1.0 200 OK\r\n\r\nKestrelPass", false, false},  // may still grow
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nKestrel\r\n4\r\nPass\r\n0\r\n\r\n", false, true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\nKestrel\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nKestrelPass!", true, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nkestrelpass", true, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nKestrel", true, false},  // cut short
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 11\r\n\r\nKestrelPass", true, false},
      {"HTTP/1.1 2000 OK\r\nContent-Length: 11\r\n\r\nKestrelPass", true, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nKestrelPass", true, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n", true, false},  // no end of head
      {"KestrelPass", true, false},
      {"", true, false},
      // Only 64 bytes of a long body are read: never the answer.
      {"HTTP/1.1 200 OK\r\n\r\nKestrelPass" + std::string(100, ' '), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(isShowAnswer(c.response, c.closed), c.yes);
  }
}

TEST(ShowRunning, NoWindowAnswers) {
  struct Case {
    std::string response;
    bool no_window;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nX-KestrelPass-Window: none\r\nContent-Length: 11\r\n\r\nKestrelPass", true},
      {"HTTP/1.1 200 OK\r\nx-kestrelpass-window:None\r\n\r\nKestrelPass", true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nKestrelPass", false},
      {"HTTP/1.1 200 OK\r\nX-KestrelPass-Window: shown\r\n\r\nKestrelPass", false},
      // Only a header counts, never the body or the status line.
      {"HTTP/1.1 200 OK\r\n\r\nX-KestrelPass-Window: none", false},
      {"X-KestrelPass-Window: none\r\n\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(isNoWindowAnswer(c.response), c.no_window);
  }
}

// A one-connection server on 127.0.0.1 that sends `answer` (after an
// optional delay) to whatever asks.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer, std::chrono::milliseconds delay = {}, bool close_after = true) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this, answer = std::move(answer), delay, close_after] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      std::string got;
      while (got.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      request_ = got;
      std::this_thread::sleep_for(delay);
      [[maybe_unused]] ssize_t w = write(c, answer.data(), answer.size());
      if (!close_after) {
        // Hold the connection open until the client gives up.
        while (read(c, buf, sizeof buf) > 0) {
        }
      }
      close(c);
    });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  std::string Request() const { return request_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(ShowRunning, AsksTheRunningCopy) {
  {
    OneShotServer s("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nKestrelPass", {}, false);
    bool no_window = true;
    EXPECT_TRUE(showRunning(s.Port(), std::chrono::milliseconds(700), &no_window));
    EXPECT_FALSE(no_window);
  }
  {
    OneShotServer s("HTTP/1.1 200 OK\r\nX-KestrelPass-Window: none\r\n\r\nKestrelPass");
    bool no_window = false;
    EXPECT_TRUE(showRunning(s.Port(), std::chrono::milliseconds(700), &no_window));
    EXPECT_TRUE(no_window);
  }
  {
    OneShotServer s("HTTP/1.1 200 OK\r\n\r\nKestrelPass");
    EXPECT_TRUE(showRunning(s.Port()));
  }
  {
    OneShotServer s("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(showRunning(s.Port()));
  }
}

TEST(ShowRunning, SendsAGetOfShow) {
  std::string request;
  {
    OneShotServer s("HTTP/1.1 200 OK\r\n\r\nKestrelPass");
    EXPECT_TRUE(showRunning(s.Port()));
    request = s.Request();
  }
  EXPECT_EQ(request.rfind("GET /show HTTP/1.1\r\n", 0), 0u) << request;
}

TEST(ShowRunning, GivesUpInTime) {
  // A server that answers too late, one that holds the connection without a
  // length, and a closed port all answer false within the limit.
  {
    OneShotServer s("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nKestrelPass", std::chrono::milliseconds(1500));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(showRunning(s.Port(), std::chrono::milliseconds(200)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  }
  {
    OneShotServer s("HTTP/1.1 200 OK\r\n\r\nKestrelPass and more to come", {}, false);
    EXPECT_FALSE(showRunning(s.Port(), std::chrono::milliseconds(200)));
  }
  int port;
  {
    OneShotServer s("");
    port = s.Port();
    EXPECT_FALSE(showRunning(port, std::chrono::milliseconds(200)));
  }
  EXPECT_FALSE(showRunning(port));  // nobody listens now
  EXPECT_FALSE(showRunning(0));
  EXPECT_FALSE(showRunning(70000));
}

}  // namespace
}  // namespace entry
