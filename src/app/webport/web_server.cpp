// Connections, the route table and its access rules, program files, scripts
// and the web-port listener.
#include "app/webport/web_server.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include "app/webport/exchange.h"
#include "base/format.h"
#include "base/scope_guard.h"
#include "netx/codes.h"
#include "netx/netx_errors.h"
#include "term/term.h"

namespace app::webport {

namespace {

struct ProgramTarget {
  std::string_view path;
  std::string_view target;
  std::string_view label;
};

constexpr std::array<ProgramTarget, 4> kProgramTargets{{
    {"/f/mac", "darwin", "macOS"},
    {"/f/win", "windows", "Windows"},
    {"/f/linux-x64", "linux-x64", "Linux (x64)"},
    {"/f/linux-arm64", "linux-arm64", "Linux (ARM64)"},
}};

bool IsLoopback(const std::string& ip) { return ip.starts_with("127.") || ip == "::1"; }

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string NewNonce() {
  const netx::Nonce random = netx::NewNonce();
  return netx::Hex(std::span<const uint8_t>(random.data(), 8));
}

}  // namespace

WebServer::WebServer(WebHost& host, base::Clock& clock, WebTiming timing)
    : host_(host), clock_(clock), timing_(timing), passes_(clock), nonce_(NewNonce()) {}

void WebServer::Serve(std::stop_token stop, netx::Socket sock, WebPort port) {
  std::atomic<int>& serving = serving_[port == WebPort::kPeer ? 0 : 1];
  // A connection stops counting the moment it is told to stop, not when its
  // task gets round to ending. The accept path stops the connection it drops
  // for a newcomer before the newcomer's task starts, and that newcomer (a
  // browser whose request has already arrived) must find the place free
  // here: counted a little longer, the dropped one would fill the last place
  // and the browser's connection would be closed unanswered, its request
  // unread, which resets it. So the stop is watched before the connection
  // is counted, and one that is already stopped is never counted; it is
  // served from what has arrived, as the server waits for nothing more.
  enum State { kNew, kCounted, kDone };
  std::atomic<State> state{kNew};
  auto uncount = [&serving, &state] {
    if (state.exchange(kDone) == kCounted) serving.fetch_sub(1);
  };
  std::stop_callback on_stop(stop, uncount);
  base::ScopeExit done(uncount);
  State fresh = kNew;
  if (state.compare_exchange_strong(fresh, kCounted) && serving.fetch_add(1) >= kMaxWebConns) return;
  serveConn(std::move(stop), sock, port);
}

void WebServer::serveConn(std::stop_token stop, netx::Socket& sock, WebPort port) {
  Exchange x(sock, std::move(stop), timing_.deadline, timing_.request);
  base::ScopeExit close([&x] {
    x.Drain();
    x.Sock().Close();
  });
  auto req = ReadHTTP([&x](std::span<char> buf) { return x.Read(buf); });
  // A request that cannot be read gets no answer at all.
  if (!req) return;
  x.req = std::move(*req);
  x.host = netx::HostOf(sock.LocalAddr());
  x.ip = netx::HostOf(sock.RemoteAddr());
  x.ua = LowerASCII(x.req.Header("user-agent"));
  auto [path, lang] = SplitLang(x.req.path, i18n::FromAccept(x.req.Header("accept-language")).Code());
  x.req.path = std::move(path);
  x.lang = i18n::Lang(lang);
  serve(x, port);
}

void WebServer::serve(Exchange& x, WebPort port) {
  const std::string& p = x.req.path;
  const bool own = port == WebPort::kPeer && settingsAllowed(x);
  if (p == "/show") {
    if (!own) return x.Text(403, "forbidden\n");
    if (!host_.CanShow())
      return x.Reply(200, "text/plain; charset=utf-8", "KestrelPass", {std::string(kNoWindowHeader)});
    host_.Spawn("show", [this](std::stop_token) { host_.Show(); });
    return x.Text(200, "KestrelPass");
  }
  if (p == "/quit") {
    if (!own || x.req.method != "POST" || x.req.Header("x-kestrelpass") != "quit") return x.Text(403, "forbidden\n");
    x.Text(200, "KestrelPass");
    if (host_.CanQuit()) {
      term::Printf("KestrelPass를 종료합니다.");
      host_.Spawn("quit", [this](std::stop_token) { host_.Quit(); });
    }
    return;
  }
  if (p == "/settings") {
    if (!own) return x.Text(403, std::string(x.lang.T("설정 화면은 이 PC에서만 열 수 있습니다.")) + "\n");
    // The form speaks the browser's language; a suffix on the path does not
    // change it.
    x.lang = i18n::FromAccept(x.req.Header("accept-language"));
    return serveSettings(x);
  }
  const bool script_path = p == "/" || p == "/i";
  if ((script_path && x.ua.find("powershell") != std::string::npos) || p == "/win") return serveScript(x, true);
  if ((script_path && (x.ua.starts_with("curl") || x.ua.starts_with("wget"))) || p == "/mac") {
    return serveScript(x, false);
  }
  if (p == "/") return servePairPage(x);
  if (p == "/pair") return servePair(x);
  if (p == "/pair.js") return servePairScript(x);
  if (p.starts_with("/f/")) return serveProgram(x, p);
  x.Text(404, "KestrelPass\n");
}

bool WebServer::settingsAllowed(const Exchange& x) const {
  if (!IsLoopback(x.ip)) return false;
  const std::string host = x.req.Header("host");
  const std::string port = ":" + std::to_string(host_.PeerPort());
  return host == "127.0.0.1" + port || host == "localhost" + port || host == "[::1]" + port;
}

void WebServer::serveScript(Exchange& x, bool windows) {
  const std::vector<std::string> passes = passes_.For(x.ip);
  const std::string pass = passes.empty() ? std::string() : passes.front();
  const std::string script = host_.Script(windows, x.lang.Code(), x.host, pass, x.req.path == "/i");
  x.Text(200, script);
  // A HEAD request took nothing away: no notice.
  if (x.Head()) return;
  if (windows) {
    term::Printf("⬇ %s 컴퓨터가 Windows 연결 스크립트를 받아 갔습니다.", x.ip);
  } else {
    term::Printf("⬇ %s 컴퓨터가 Mac·Linux 연결 스크립트를 받아 갔습니다.", x.ip);
  }
}

void WebServer::serveProgram(Exchange& x, const std::string& path) {
  const ProgramTarget* t = nullptr;
  for (const auto& c : kProgramTargets) {
    if (c.path == path) t = &c;
  }
  if (t == nullptr) return x.Text(404, "KestrelPass\n");
  auto opened = host_.OpenProgram(t->target);
  if (!opened || !opened->reader) {
    return x.Text(404, std::string(x.lang.T("이 PC에는 그 OS용 KestrelPass 파일이 없습니다.")) + "\n");
  }
  // A file stored compressed has no known length. It goes out in chunks, and
  // only a stream that ended properly gets the closing chunk: a peer that
  // keeps a copy can then tell a complete file from one cut short by a
  // damaged source or a dropped connection.
  const bool chunked = opened->size < 0;
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
  head +=
      chunked ? std::string("Transfer-Encoding: chunked\r\n") : base::Sprintf("Content-Length: %d\r\n", opened->size);
  head += "Connection: close\r\n\r\n";
  bool ok = x.Write(head);
  if (ok && !x.Head()) {
    std::vector<std::byte> buf(64 * 1024);
    for (;;) {
      auto n = opened->reader->Read(buf);
      if (!n || *n > buf.size()) break;
      if (*n == 0) {
        if (chunked) x.Write("0\r\n\r\n");
        break;
      }
      const std::string_view data(reinterpret_cast<const char*>(buf.data()), *n);
      if (chunked && !x.Write(base::Sprintf("%x\r\n", *n))) break;
      if (!x.Write(data)) break;
      if (chunked && !x.Write("\r\n")) break;
    }
  }
  opened->reader.reset();
  if (x.Head()) return;
  // A linked computer fetches the programs it can hand on: it is named as
  // everywhere else; a visitor is known only by its address.
  if (const std::string name = host_.LinkedNameAt(x.ip); !name.empty()) {
    term::Printf("%s용 KestrelPass를 '%s'에 보냈습니다.", t->label, base::PeerText(name));
  } else {
    term::Printf("%s용 KestrelPass를 %s 컴퓨터에 보냈습니다.", t->label, x.ip);
  }
}

std::string WebServer::webBase(const std::string& host) const {
  return settings::WebBaseOf(host, web_port_.load(), host_.PeerPort());
}

size_t WebServer::WebSlots() const {
  std::lock_guard lock(slots_mu_);
  return web_slots_.Size();
}

void WebServer::StartWeb(int option, const std::string& listen_host) {
  if (option < 0) return;
  const int port = option == 0 ? 80 : option;
  auto listener = netx::Listener::Listen(listen_host, static_cast<uint16_t>(port));
  if (!listener) {
    term::Debugf("web port %d: %v", port, listener.error());
    return;
  }
  web_port_.store(listener->Port());
  auto shared = std::make_shared<netx::Listener>(std::move(*listener));
  // The accept waits end with the run, which closes the listener with the
  // loop; no other task holds it.
  const bool started = host_.Spawn("web accept", [this, shared](std::stop_token st) {
    acceptWeb(st, *shared);
    shared->Close();
  });
  if (!started) web_port_.store(0);
}

void WebServer::acceptWeb(std::stop_token st, netx::Listener& listener) {
  for (;;) {
    auto sock = listener.Accept(st, timing_.keep_alive);
    if (!sock) {
      if (st.stop_requested() || sock.error().Is(netx::kErrCancelled)) return;
      term::Debugf("web accept: %v", sock.error());
      return;
    }
    // The connection takes a slot before a task is spent on it; the ones it
    // displaces are stopped outside the lock, which wakes their waits.
    std::stop_source conn_stop;
    std::vector<std::stop_source> drop;
    uint64_t ticket = 0;
    {
      std::lock_guard lock(slots_mu_);
      ticket = web_slots_.Add(netx::CanonicalIP(sock->RemoteAddr()), conn_stop, drop);
    }
    for (auto& d : drop) d.request_stop();
    auto s = std::make_shared<netx::Socket>(std::move(*sock));
    auto release = [this, ticket] {
      std::lock_guard lock(slots_mu_);
      web_slots_.Remove(ticket);
    };
    const bool spawned = host_.Spawn("web", [this, s, conn_stop, release](std::stop_token run) {
      base::ScopeExit freed(release);
      std::stop_callback follow_run(run, [conn_stop]() mutable { conn_stop.request_stop(); });
      serving_[1].fetch_add(1);
      base::ScopeExit count([this] { serving_[1].fetch_sub(1); });
      serveConn(conn_stop.get_token(), *s, WebPort::kWeb);
    });
    if (!spawned) release();
  }
}

}  // namespace app::webport
