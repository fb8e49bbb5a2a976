#include "app/webport/web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/webport/fake_web_host.h"
#include "app/webport/web_client.h"
#include "netx/discovery.h"
#include "netx/socket.h"

namespace app::testing {
namespace {

TEST(WebServer, RouteTable) {
  FakeHost host;
  Server s(host);
  const std::string own = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;  // exact, or a prefix when it ends in '*'
  };
  const std::vector<Case> cases = {
      {"show from here", Get("/show", own), 200, "KestrelPass"},
      {"show with localhost", Get("/show", "Host: localhost:" + std::to_string(s.port) + "\r\n"), 200, "KestrelPass"},
      {"show naming port 80", Get("/show", "Host: 127.0.0.1:80\r\n"), 403, "forbidden\n"},
      {"show without Host", Get("/show"), 403, "forbidden\n"},
      {"show by a host name", Get("/show", "Host: desk:" + std::to_string(s.port) + "\r\n"), 403, "forbidden\n"},
      {"quit by GET", Get("/quit", own + "X-KestrelPass: quit\r\n"), 403, "forbidden\n"},
      {"quit without header", "POST /quit HTTP/1.1\r\n" + own + "\r\n", 403, "forbidden\n"},
      {"quit with Quit", "POST /quit HTTP/1.1\r\n" + own + "X-KestrelPass: Quit\r\n\r\n", 403, "forbidden\n"},
      {"settings by a host name", Get("/settings", "Host: desk\r\n"), 403, "설정 화면은 이 PC에서만 열 수 있습니다.\n"},
      {"settings in Japanese", Get("/settings/ja", "Host: desk\r\nAccept-Language: ja\r\n"), 403,
       "設定画面はこのPCでのみ開けます。\n"},
      {"curl at /", Get("/", "User-Agent: curl/8.1\r\n"), 200, "sh lang=ko host=127.0.0.1 pass= once"},
      {"wget at /i", Get("/i", "User-Agent: Wget/1.21\r\n"), 200, "sh lang=ko host=127.0.0.1 pass= install"},
      {"curl at /mac", Get("/mac", "User-Agent: Mozilla\r\n"), 200, "sh lang=ko host=127.0.0.1 pass= once"},
      {"PowerShell at /", Get("/", "User-Agent: Mozilla/5.0 (Windows NT; Windows NT 10.0) WindowsPowerShell/5.1\r\n"),
       200, "ps1 lang=ko host=127.0.0.1 pass= once"},
      {"PowerShell before curl", Get("/i/ja", "User-Agent: curl PowerShell\r\n"), 200,
       "ps1 lang=ja host=127.0.0.1 pass= install"},
      {"win whatever the agent", Get("/win", "User-Agent: curl\r\n"), 200, "ps1 lang=ko host=127.0.0.1 pass= once"},
      {"browser at /i", Get("/i", "User-Agent: Mozilla/5.0\r\n"), 404, "KestrelPass\n"},
      {"trailing slash after a code", Get("/ja/"), 404, "KestrelPass\n"},
      {"upper-case code", Get("/JA"), 404, "KestrelPass\n"},
      {"unknown path", Get("/favicon.ico"), 404, "KestrelPass\n"},
      {"program nobody has", Get("/f/win"), 404, "이 PC에는 그 OS용 KestrelPass 파일이 없습니다.\n"},
      {"program not a target", Get("/f/solaris"), 404, "KestrelPass\n"},
      {"pair by GET", Get("/pair"), 400, R"({"error":"잘못된 요청입니다"})"},
      {"page for a browser", Get("/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"), 200, "<!doctype html>*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = Split(Fetch(s.port, c.request));
    EXPECT_EQ(a.status, c.status) << a.head;
    if (c.body.ends_with('*')) {
      EXPECT_TRUE(a.body.starts_with(c.body.substr(0, c.body.size() - 1))) << a.body.substr(0, 200);
    } else {
      EXPECT_EQ(a.body, c.body);
    }
    if (a.status != 0) {
      EXPECT_NE(a.head.find("Connection: close\r\n"), std::string::npos);
      EXPECT_NE(a.head.find("Cache-Control: no-store\r\n"), std::string::npos);
    }
  }
  EXPECT_EQ(host.shown.load(), 2);
  EXPECT_EQ(host.quit.load(), 0);
}

TEST(WebServer, QuitAnswersThenEnds) {
  FakeHost host;
  Server s(host);
  const Answer a = Split(Fetch(
      s.port, "POST /quit HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\nx-kestrelpass: quit\r\n\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "KestrelPass");
  EXPECT_EQ(host.quit.load(), 1);
}

TEST(WebServer, TheWebPortNeverServesThisComputersOwnRequests) {
  FakeHost host;
  Server s(host, webport::WebPort::kWeb);
  host.peer_port = s.port;  // even a Host header naming the right port
  const std::string own = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  EXPECT_EQ(Split(Fetch(s.port, Get("/show", own))).status, 403);
  EXPECT_EQ(Split(Fetch(s.port, "POST /quit HTTP/1.1\r\n" + own + "X-KestrelPass: quit\r\n\r\n")).status, 403);
  EXPECT_EQ(Split(Fetch(s.port, Get("/settings", own))).status, 403);
  EXPECT_EQ(host.shown.load(), 0);
  EXPECT_EQ(host.quit.load(), 0);
}

TEST(WebServer, AnotherComputerIsRefusedThisComputersRequests) {
  const std::string ip = netx::PrimaryIPv4();
  if (ip.empty() || ip.starts_with("127.")) GTEST_SKIP() << "no address besides loopback";
  FakeHost host;
  Server s(host, webport::WebPort::kPeer, ip);
  const std::string own = "Host: 127.0.0.1:" + std::to_string(s.port) + "\r\n";
  EXPECT_EQ(Split(Fetch(s.port, Get("/show", own), nullptr, ip)).status, 403);
  EXPECT_EQ(Split(Fetch(s.port, Get("/settings", own), nullptr, ip)).status, 403);
  EXPECT_EQ(host.shown.load(), 0);
}

TEST(WebServer, BadRequestsAreClosedWithoutAByte) {
  FakeHost host;
  Server s(host);
  for (const std::string& raw : {std::string("GET\r\n\r\n"), std::string("GET x HTTP/1.1\r\n\r\n"),
                                 "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a') + "\r\n\r\n",
                                 "POST /pair HTTP/1.1\r\nContent-Length: 30000\r\nX: " + std::string(40000, 'a') +
                                     "\r\n\r\n" + std::string(30000, 'b')}) {
    SCOPED_TRACE(raw.substr(0, 30));
    EXPECT_EQ(Fetch(s.port, raw), "");
  }
}

TEST(WebServer, ASilentSenderIsClosedAtTheDeadline) {
  FakeHost host;
  webport::WebTiming t = Server::Fast();
  t.deadline = std::chrono::milliseconds(200);
  Server s(host, webport::WebPort::kPeer, "127.0.0.1", t);
  RawClient c("127.0.0.1", s.port);
  ASSERT_TRUE(c.Send("GET /show HTTP/1.1\r\nHost: 127.0"));
  // The server gives up and closes without an answer; nothing here waits
  // on the deadline's length beyond the generous read limit.
  EXPECT_EQ(c.ReadAll(), "");
}

TEST(WebServer, ARequestMustArriveLongBeforeTheWholeDeadline) {
  FakeHost host;
  webport::WebTiming t = Server::Fast();
  t.deadline = std::chrono::minutes(10);
  t.request = std::chrono::milliseconds(200);
  Server s(host, webport::WebPort::kWeb, "127.0.0.1", t);
  // A request that has begun and a connection that sends nothing: both
  // are closed without an answer once the request deadline has passed,
  // not at the end of the whole deadline.
  for (const std::string& sent : {std::string("GET / HTTP/1.1\r\nX-Slow: a"), std::string()}) {
    RawClient c("127.0.0.1", s.port);
    ASSERT_TRUE(c.Ok());
    if (!sent.empty()) {
      ASSERT_TRUE(c.Send(sent));
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(c.ReadAll(std::chrono::minutes(1)), "");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1)) << "closed by the client's limit";
  }
  // A request that came in time is answered in full.
  EXPECT_EQ(Split(Fetch(s.port, Get("/f/linux-x64"))).body, host.program);
}

TEST(WebServer, ConnectionsPastTheCapAreClosedAtOnce) {
  FakeHost host;
  Server s(host, webport::WebPort::kWeb);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < webport::kMaxWebConns; ++i) {
    silent.push_back(std::make_unique<RawClient>("127.0.0.1", s.port));
    ASSERT_TRUE(silent.back()->Send("GET /nothing HTTP/1.1\r\n"));
  }
  ASSERT_TRUE(Eventually([&] { return s.Web().Serving(webport::WebPort::kWeb) == webport::kMaxWebConns; }));
  EXPECT_EQ(Fetch(s.port, Get("/nothing")), "");
  // One finishes: there is room again.
  ASSERT_TRUE(silent.front()->Send("\r\n"));
  EXPECT_EQ(Split(silent.front()->ReadAll()).status, 404);
  ASSERT_TRUE(Eventually([&] { return s.Web().Serving(webport::WebPort::kWeb) < webport::kMaxWebConns; }));
  EXPECT_EQ(Split(Fetch(s.port, Get("/nothing"))).status, 404);
}

// A connection its accept path has dropped for a newcomer gives up its
// place the moment it is told to stop: the newcomer, served right after the
// drop, is answered even while the dropped connection's task has not yet
// ended, and the dropped one is closed without an answer.
TEST(WebServer, ADroppedConnectionGivesUpItsPlaceAtOnce) {
  FakeHost host;
  base::FakeClock clock;
  webport::WebServer server(host, clock, Server::Fast());
  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  host.peer_port = listener->Port();
  auto accept = [&] {
    auto sock = listener->Accept({}, std::chrono::seconds(15));
    EXPECT_TRUE(sock) << sock.error().Text();
    return sock ? std::move(*sock) : netx::Socket();
  };
  // Every place is held by a request that never ends, each with a stop of
  // its own as the accept path gives it.
  std::vector<std::unique_ptr<RawClient>> slow;
  std::vector<std::stop_source> stops(webport::kMaxWebConns);
  std::vector<std::jthread> serving;
  for (int i = 0; i < webport::kMaxWebConns; ++i) {
    slow.push_back(std::make_unique<RawClient>("127.0.0.1", listener->Port()));
    ASSERT_TRUE(slow.back()->Send("GET /nothing HTTP/1.1\r\n"));
    serving.emplace_back([&server, sock = accept(), stop = stops[i].get_token()]() mutable {
      server.Serve(stop, std::move(sock), webport::WebPort::kPeer);
    });
  }
  ASSERT_TRUE(Eventually([&] { return server.Serving(webport::WebPort::kPeer) == webport::kMaxWebConns; }));

  RawClient browser("127.0.0.1", listener->Port());
  ASSERT_TRUE(browser.Send(Get("/nothing")));
  netx::Socket newcomer = accept();
  stops.front().request_stop();
  server.Serve({}, std::move(newcomer), webport::WebPort::kPeer);
  EXPECT_EQ(Split(browser.ReadAll()).status, 404);
  EXPECT_EQ(slow.front()->ReadAll(), "");
  for (auto& s : stops) s.request_stop();
  serving.clear();
  EXPECT_EQ(server.Serving(webport::WebPort::kPeer), 0);
}

// The data of a chunked body; `ended` tells whether the closing chunk came.
std::string Dechunk(std::string_view body, bool& ended) {
  std::string out;
  ended = false;
  for (;;) {
    const size_t eol = body.find("\r\n");
    if (eol == std::string_view::npos) return out;
    const size_t n = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
    body.remove_prefix(eol + 2);
    if (n == 0) {
      ended = body == "\r\n";
      return out;
    }
    if (body.size() < n + 2) return out + std::string(body.substr(0, std::min(n, body.size())));
    out.append(body.substr(0, n));
    body.remove_prefix(n + 2);
  }
}

TEST(WebServer, ProgramFilesStreamWithTheirLengthWhenKnown) {
  FakeHost host;
  Server s(host);
  const std::string raw = Fetch(s.port, Get("/f/linux-x64/de"));
  const Answer a = Split(raw);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.head,
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000\r\n"
            "Connection: close\r\n");
  EXPECT_EQ(a.body, host.program);

  // Without a known length the file goes out in chunks, ended by the
  // closing chunk only when the whole of it was read.
  const Answer mac = Split(Fetch(s.port, Get("/f/mac")));
  EXPECT_EQ(mac.head.find("Content-Length"), std::string::npos);
  EXPECT_NE(mac.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  bool ended = false;
  EXPECT_EQ(Dechunk(mac.body, ended), host.program);
  EXPECT_TRUE(ended);

  host.program_fails_at = 70000;
  const Answer cut = Split(Fetch(s.port, Get("/f/mac")));
  EXPECT_EQ(Dechunk(cut.body, ended), host.program.substr(0, 70000));
  EXPECT_FALSE(ended);

  const Answer head = Split(Fetch(s.port, "HEAD /f/linux-x64 HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: 100000"), std::string::npos);
  EXPECT_EQ(head.body, "");
}

TEST(WebServer, HeadGetsTheHeaderBlockOnly) {
  FakeHost host;
  Server s(host);
  const Answer a = Split(Fetch(s.port, "HEAD /nothing HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(a.status, 404);
  EXPECT_NE(a.head.find("Content-Length: 12\r\n"), std::string::npos);
  EXPECT_EQ(a.body, "");
}

TEST(WebServer, TheScriptCarriesTheCallersPass) {
  FakeHost host;
  Server s(host);
  const std::string pass = s.Web().Passes().Issue("127.0.0.1");
  s.Web().Passes().Issue("10.0.0.9");
  const Answer a = Split(Fetch(s.port, Get("/", "User-Agent: curl/8\r\n")));
  EXPECT_EQ(a.body, "sh lang=ko host=127.0.0.1 pass=" + pass + " once");
}

}  // namespace
}  // namespace app::testing
