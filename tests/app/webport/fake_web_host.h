// The node as the small web server sees it, faked and recording, and a
// server over a real loopback listener.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/webport/web_client.h"
#include "app/webport/web_server.h"
#include "base/clock.h"
#include "fakes/eventually.h"
#include "netx/codes.h"
#include "netx/socket.h"

namespace app::testing {

// The web server's tests wait longer than most: each step is a whole HTTP
// exchange.
inline bool Eventually(const std::function<bool()>& pred) {
  return testing_wait::Eventually(pred, std::chrono::seconds(20));
}

// A program file served from memory; with `fail_at` set, reading past that
// many bytes fails as a damaged compressed file does.
class MemoryProgram final : public progs::ProgramReader {
 public:
  explicit MemoryProgram(std::string data, size_t fail_at = SIZE_MAX) : data_(std::move(data)), fail_at_(fail_at) {}
  base::Result<size_t> Read(std::span<std::byte> buf) override {
    if (pos_ >= fail_at_) return base::Fail(base::Error("damaged"));
    const size_t n = std::min({buf.size(), data_.size() - pos_, fail_at_ - pos_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t fail_at_;
  size_t pos_ = 0;
};

// The node as the server sees it, recording what was asked of it.
class FakeHost final : public webport::WebHost {
 public:
  std::string Script(bool windows, std::string_view lang, std::string_view host, std::string_view pass,
                     bool install) override {
    return std::string(windows ? "ps1" : "sh") + " lang=" + std::string(lang) + " host=" + std::string(host) +
           " pass=" + std::string(pass) + (install ? " install" : " once");
  }
  base::Result<progs::OpenedProgram> OpenProgram(std::string_view target) override {
    if (target != "linux-x64" && target != "darwin") return base::Fail(base::Error("none"));
    progs::OpenedProgram p;
    p.reader = std::make_unique<MemoryProgram>(program, target == "darwin" ? program_fails_at : SIZE_MAX);
    // The Mac file is stored compressed: no length is known.
    p.size = target == "darwin" ? -1 : static_cast<int64_t>(program.size());
    return p;
  }
  bool CanServe(std::string_view os) override { return os != "windows" || serve_windows; }
  settings::JoinCommands JoinCommandsAt(std::string_view host) override {
    return {"curl -fo kp " + std::string(host) + " && sh kp", "iex(irm " + std::string(host) + ")"};
  }
  std::string Name() override { return name; }
  std::string Code() override { return code; }
  int PeerPort() override { return peer_port; }
  bool CanShow() override { return can_show; }
  void Show() override { shown.fetch_add(1); }
  bool CanQuit() override { return true; }
  void Quit() override { quit.fetch_add(1); }
  bool Spawn(std::string, std::function<void(std::stop_token)> fn) override {
    // Run at once: the tests look at the effect after the answer.
    fn({});
    return true;
  }
  CodeCheck TryCode(const std::string& ip, const std::string&,
                    const std::function<bool(const std::string& own)>& matches) override {
    std::lock_guard lock(mu);
    if (fails[ip] >= 3) return {CodeCheck::kBlocked, std::chrono::seconds(60)};
    if (matches(netx::NormalizeCode(code))) return {CodeCheck::kRight};
    ++fails[ip];
    return {CodeCheck::kWrong};
  }
  void RenewCode(const std::string&) override { code = "9999"; }
  std::pair<std::string, bool> RunningAt(const std::string&) override { return running; }
  std::string LinkedNameAt(const std::string&) override { return linked_name; }
  base::Result<bool> InvitePeer(std::stop_token, const std::string& id) override {
    invited = id;
    return false;
  }
  bool HasClipboard() override { return clipboard; }
  bool ClipShareOn() override { return clip; }
  void SetClipShare(bool on) override {
    clip = on;
    ++clip_sets;
  }
  std::vector<webport::WebPeer> LinkedPeers() override { return peers; }
  std::string PlaceText(const std::string& name) override { return places[name]; }
  void SetSide(const std::string& name, geom::Side side) override {
    places[name] = side.String();
    ++side_sets;
  }

  std::string program = std::string(100000, 'k');
  size_t program_fails_at = SIZE_MAX;  // the compressed (Mac) file only
  bool serve_windows = false;
  std::string name = "desk <1>";
  std::string code = "1234";
  int peer_port = 0;
  std::atomic<int> shown{0};
  std::atomic<int> quit{0};
  std::mutex mu;
  std::map<std::string, int> fails;
  std::pair<std::string, bool> running{"", false};
  std::string linked_name;  // LinkedNameAt answers it for every address
  bool can_show = true;
  std::string invited;
  bool clipboard = true;
  bool clip = true;
  int clip_sets = 0;
  std::vector<webport::WebPeer> peers;
  std::map<std::string, std::string> places;
  int side_sets = 0;
};

// A server over a real loopback listener; each accepted connection is
// served on a thread of its own as either port.
class Server {
 public:
  explicit Server(FakeHost& host, webport::WebPort kind = webport::WebPort::kPeer, std::string listen = "127.0.0.1",
                  webport::WebTiming timing = Fast())
      : server_(host, clock_, timing), kind_(kind) {
    auto l = netx::Listener::Listen(listen, 0);
    EXPECT_TRUE(l);
    listener_ = std::move(*l);
    port = listener_.Port();
    host.peer_port = kind == webport::WebPort::kPeer ? port : 24850;
    thread_ = std::jthread([this](std::stop_token st) {
      std::vector<std::jthread> conns;
      for (;;) {
        auto sock = listener_.Accept(st, std::chrono::seconds(15));
        // A browser may take longer than one wait to start: only the stop
        // ends the server.
        if (!sock) {
          if (st.stop_requested()) return;
          continue;
        }
        auto s = std::make_shared<netx::Socket>(std::move(*sock));
        conns.emplace_back([this, s](std::stop_token cst) { server_.Serve(cst, std::move(*s), kind_); });
      }
    });
  }
  static webport::WebTiming Fast() {
    webport::WebTiming t;
    t.bad_code = std::chrono::milliseconds(0);
    return t;
  }
  webport::WebServer& Web() { return server_; }
  uint16_t port = 0;

 private:
  base::FakeClock clock_;
  webport::WebServer server_;
  webport::WebPort kind_;
  netx::Listener listener_;
  std::jthread thread_;
};

}  // namespace app::testing
