// Several real Nodes in one process over loopback: recording injectors, fake
// local screens, real TLS, short timings. Plus a TCP relay that can freeze
// the traffic between two nodes, and a tap that collects console lines.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "app/fake_desktop.h"
#include "app/link/link_table.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "base/clock.h"
#include "config/config.h"
#include "core/controller.h"
#include "fakes/eventually.h"
#include "fakes/fake_capture.h"
#include "fakes/files.h"
#include "fakes/recording_injector.h"
#include "i18n/i18n.h"
#include "proto/records.h"
#include "term/term.h"
#include "term/testing.h"

namespace app::testing {

// Node ids for two-node tests; A's sorts first.
inline constexpr const char* kIdA = "aaaaaaaaaaaaaaaa";
inline constexpr const char* kIdB = "bbbbbbbbbbbbbbbb";

using namespace std::chrono_literals;

using testing_wait::Eventually;

using TempDir = testing_files::TempDir;

// Collects every stamped console line of the process while it lives.
class Lines {
 public:
  Lines() {
    term::SetTap([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~Lines() { term::SetTap({}); }
  std::vector<std::string> All() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int Count(const std::string& text) {
    int n = 0;
    for (const auto& l : All()) n += l == text;
    return n;
  }
  bool Has(const std::string& text) { return Count(text) > 0; }
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return Eventually([&] { return Has(text); }, limit);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Every console line, stamped or not, while it lives: the term package is
// reset (not started), so each line reaches this output at once, unstamped.
class Output {
 public:
  Output() : out_(&buf_) {
    term::testing::Reset();
    term::SetOutput(&out_);
  }
  ~Output() { term::testing::Reset(); }
  std::string Text() { return buf_.Text(); }
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return Eventually([&] { return Text().find(text) != std::string::npos; }, limit);
  }

 private:
  // A string buffer that the printing thread and the test may use at once.
  class Buf final : public std::streambuf {
   public:
    std::string Text() {
      std::lock_guard lock(mu_);
      return text_;
    }

   protected:
    int_type overflow(int_type c) override {
      if (c == traits_type::eof()) return traits_type::not_eof(c);
      std::lock_guard lock(mu_);
      text_.push_back(static_cast<char>(c));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard lock(mu_);
      text_.append(s, static_cast<size_t>(n));
      return n;
    }

   private:
    std::mutex mu_;
    std::string text_;  // Guarded by mu_.
  };
  Buf buf_;
  std::ostream out_;
};

// The node's capture: notes grabs and releases, delivers no input.
using FakeScreen = fakes::FakeCapture;

inline app::settings::Timing FastTiming() {
  app::settings::Timing t;
  t.ping_every = 50ms;
  // How long a peer may stay silent, or leave the link's queue full, and how
  // long a stopping node waits for its peers to take their farewell: a busy
  // machine's peer reads slowly, it is not lost. They stretch with the load
  // as FastNet's limits do.
  t.stale_after = testing_wait::Scaled(3s);
  t.read_deadline = testing_wait::Scaled(8s);
  t.bye_wait = 100ms;
  t.bye_flush = testing_wait::Scaled(1s);
  t.redial_for = 5s;
  t.redial_first = 100ms;
  t.redial_second = 1500ms;
  t.redial_max = 400ms;
  t.replaced_remove = 100ms;
  t.sniff = 3s;
  return t;
}

// The limits that end a stalled connection stretch with the machine's load,
// as every wait of the tests does: on a busy machine a peer connects, shakes
// hands and reads slowly, it does not fail. A test of one of them sets its
// own.
inline netx::Timing FastNet() {
  using testing_wait::Scaled;
  netx::Timing t;
  t.connect = Scaled(2s);
  t.handshake = Scaled(5s);
  t.bad_code_delay = 30ms;
  t.write = Scaled(3s);
  return t;
}

// The group every test node shares.
inline constexpr const char* kGroup = "0123456789abcdef";
inline constexpr const char* kGroupKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// One node with its own settings file, injector and screen.
class TestNode {
 public:
  // `id` decides the order of the nodes (byte-wise).
  explicit TestNode(std::string name, std::string id, std::function<void(settings::Options&)> tweak = {})
      : tweak_(std::move(tweak)) {
    cfg = std::make_shared<config::Config>(dir.Path() / "kestrelpass.json");
    (void)cfg->Update([&](config::Config& c) {
      c.id = id;
      c.name = name;
      c.group_id = kGroup;
      c.group_key = kGroupKey;
      c.pair_code = "1234";
    });
    start(0);
  }
  // Stops the node and starts it again as a new run would: the settings
  // read back from its file, the same peer port (so the addresses other
  // nodes saved still reach it), a new start time.
  void Restart() {
    const int port = node ? node->Port() : 0;
    Stop();
    node.reset();
    config::Loaded loaded = config::Load(cfg->Path());
    if (loaded.error) {
      error = loaded.error->Text();
      return;
    }
    cfg = loaded.config;
    stop = std::stop_source();
    stopped_ = false;
    start(port);
  }
  ~TestNode() { Stop(); }

  // Cancels the run and waits for the farewell and the close.
  void Stop() {
    if (!node || stopped_) return;
    stopped_ = true;
    stop.request_stop();
    (void)node->Wait(stop.get_token());
  }

  std::string Addr() const { return "127.0.0.1:" + std::to_string(node->Port()); }
  // Dials `other` as the saved-peer loop would.
  void Dial(const TestNode& other) { node->Dial().DialPeer(other.node->ID(), other.Name(), other.Addr()); }
  void DialAt(const TestNode& other, const std::string& addr) {
    node->Dial().DialPeer(other.node->ID(), other.Name(), addr);
  }
  std::string Name() const { return node->Settings().Name(); }
  app::link::LinkRef LinkTo(const TestNode& other) { return node->Links().Find(other.node->ID()); }
  std::string Layout(const std::string& peer) {
    std::string out;
    cfg->Read([&](const config::Config& c) {
      if (auto it = c.layout.find(peer); it != c.layout.end()) out = it->second;
    });
    return out;
  }

  TempDir dir;
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<fakes::RecordingInjector> injector = std::make_shared<fakes::RecordingInjector>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::stop_source stop;
  std::unique_ptr<Node> node;
  std::string error;

 private:
  void start(int port) {
    settings::Options o;
    o.Config = cfg;
    o.Version = "2.0.1";
    o.OS = "linux";
    o.Capture = screen;
    o.Injector = injector;
    Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; };
    o.DiscoveryPort = 0;
    o.WebPort = -1;
    o.ListenHost = "127.0.0.1";
    o.ListenPort = port;
    o.Timing = FastTiming();
    o.NetTiming = FastNet();
    // Staged files and fetched program files stay in the node's own folder:
    // the shared default under the temporary folder would let one test see
    // another's files.
    o.TransferDir = (dir.Path() / "transfer").string();
    if (tweak_) tweak_(o);
    auto started = app::Start(stop.get_token(), std::move(o));
    if (!started) {
      error = started.error().Text();
      return;
    }
    node = std::move(*started);
  }

  std::function<void(settings::Options&)> tweak_;
  bool stopped_ = false;
};

// What discovery would report about a node right now.
inline netx::Found FoundOf(TestNode& n) {
  netx::Found f;
  f.id = n.node->ID();
  f.name = n.Name();
  f.addr = n.Addr();
  f.version = "2.0.1";
  f.proto = proto::Version;
  f.os = "linux";
  f.group = n.node->Settings().Group();
  f.started = n.node->Started();
  return f;
}

// Gives a node a group of its own (and its own code).
inline void OwnGroup(TestNode& n, const std::string& group, const std::string& code) {
  (void)n.cfg->Update([&](config::Config& c) {
    c.group_id = group;
    c.group_key = std::string(64, group.empty() ? '0' : group[0]);
    c.pair_code = code;
  });
}

// Both nodes hold a live link to each other.
inline bool Linked(TestNode& a, TestNode& b) {
  return Eventually([&] {
    auto ab = a.LinkTo(b), ba = b.LinkTo(a);
    return ab && ba && ab->Up() && ba->Up() && !ab->IsDone() && !ba->IsDone();
  });
}

// The links among `nodes` have settled: each linked pair holds one live
// link, the same on both sides (dialled by one, entered by the other), no
// node redials another, and no dial is under way but those that run a kept
// link. Until then a dial that crossed another (a saved-peer round that met
// a rename's redial) may still replace a link without a word, or each side
// may briefly hold a different one of the two.
inline bool LinksSettled(std::initializer_list<TestNode*> nodes) {
  return Eventually([&] {
    int links = 0, dials = 0;
    for (auto i = nodes.begin(); i != nodes.end(); ++i) {
      dials += (*i)->node->Dial().PeerDials();
      for (auto j = std::next(i); j != nodes.end(); ++j) {
        TestNode &a = **i, &b = **j;
        if (a.node->Dial().Redialing(b.node->ID()) || b.node->Dial().Redialing(a.node->ID())) return false;
        auto ab = a.LinkTo(b), ba = b.LinkTo(a);
        if (!ab && !ba) continue;
        if (!ab || !ba || !ab->Up() || !ba->Up() || ab->IsDone() || ba->IsDone() ||
            ab->Peer().Dialer() == ba->Peer().Dialer()) {
          return false;
        }
        ++links;
      }
    }
    return dials == links;
  });
}

// Waits until everything `from` queued to `to` so far was handled there: an
// `active` notice queued behind it is read in order.
inline void Barrier(TestNode& from, TestNode& to) {
  auto out = from.LinkTo(to);
  auto in = to.LinkTo(from);
  ASSERT_TRUE(out && in);
  in->NotePeerActive(0);
  proto::Info active;
  active.active = true;
  ASSERT_TRUE(out->Send(link::InfoMsg(active)));
  ASSERT_TRUE(Eventually([&] { return in->PeerActive() != 0; }));
}

// Like Barrier, but leaves the receiver's note of the peer's activity alone
// (for tests that check that no activity notice arrived): the notice queued
// behind flips the receiver's view of the peer's clipboard sharing.
inline void QuietBarrier(TestNode& from, TestNode& to) {
  auto out = from.LinkTo(to);
  auto in = to.LinkTo(from);
  ASSERT_TRUE(out && in);
  const bool flipped = !in->PeerClip();
  proto::Info clip;
  clip.clip = flipped;
  ASSERT_TRUE(out->Send(link::InfoMsg(clip)));
  ASSERT_TRUE(Eventually([&] { return in->PeerClip() == flipped; }));
}

// Waits until every dial that discovery queued on `n` so far has ended: no
// job waits and no dial worker runs. Discovery's decisions (dial, ask, hint)
// are taken before Discovered returns, so this is the barrier behind them.
inline bool DialsSettled(TestNode& n) {
  return Eventually([&] { return n.node->Dial().QueuedDials() == 0 && n.node->Dial().DialWorkers() == 0; });
}

// Pushes the node's pointer against its left edge until it controls the peer
// there.
inline bool EnterOverTheLeftEdge(core::Controller& ctrl) {
  return Eventually([&] {
    ctrl.OnMouseMove(0, 540);
    return ctrl.Remote();
  });
}

// Node A knows node B from discovery, but B is in a group of its own (code
// 5678) and runs in window mode on a fake clock, so A's connections and
// invitations go to B's user.
class OtherGroupPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.node && b.node);
    OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
    a.node->Dial().Seen().Remember(FoundOf(b));
  }
  base::FakeClock clock;
  TestNode a{"a", "a000000000000000"};
  TestNode b{"b", "b000000000000000", [this](settings::Options& o) {
               o.Clock = &clock;
               o.GUI = true;
             }};
  // After the window-mode node, whose activity tap it replaces.
  Lines lines;
};

// A TCP relay on 127.0.0.1 to a target port. Freeze() stops moving bytes in
// both directions (the connections stay open), as a network that went silent.
// A relay started held takes connections but passes none of them on until
// Release(): a dial through it is under way, and its handshake waits.
class Relay {
 public:
  enum class Start { kOpen, kHeld };
  // `source`, when given, is the 127.0.0.x address the relay connects from,
  // so the target sees that address (rules per address).
  explicit Relay(uint16_t target, const char* source = nullptr, Start start = Start::kOpen)
      : target_(target), source_(source ? source : ""), held_(start == Start::kHeld) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(lfd_, 16);
    socklen_t len = sizeof sa;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::jthread([this](std::stop_token st) { Run(st); });
  }
  ~Relay() {
    thread_.request_stop();
    thread_ = {};
    ::close(lfd_);
    for (auto& p : pairs_) {
      if (p.first < 0) continue;
      ::close(p.first);
      ::close(p.second);
    }
    for (int in : waiting_) ::close(in);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // Connections the relay has taken so far.
  int Taken() const { return taken_.load(); }
  // Passes on the connections a held relay took, and every later one.
  void Release() { held_.store(false); }
  // Returns once no byte moves any more: a pass of the relay that began
  // before the call has ended.
  void Freeze() {
    still_.store(false);
    frozen_.store(true);
    while (!still_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Lets the bytes held by Freeze move on.
  void Thaw() { frozen_.store(false); }

 private:
  void Run(std::stop_token st) {
    while (!st.stop_requested()) {
      if (!held_.load()) {
        for (int in : waiting_) Connect(in);
        waiting_.clear();
      }
      std::vector<pollfd> fds;
      fds.push_back({lfd_, POLLIN, 0});
      if (frozen_.load()) {
        still_.store(true);
      } else {
        for (auto& p : pairs_) {
          fds.push_back({p.first, POLLIN, 0});
          fds.push_back({p.second, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) Accept();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto& p = pairs_[(i - 1) / 2];
        if (p.first < 0) continue;
        int from = fds[i].fd, to = from == p.first ? p.second : p.first;
        char buf[16384];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n <= 0) {
          // One side ended: so does the relayed connection.
          ::close(p.first);
          ::close(p.second);
          p = {-1, -1};
          continue;
        }
        for (ssize_t off = 0; off < n;) {
          ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) break;
          off += w;
        }
      }
    }
  }
  void Accept() {
    int in = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    taken_.fetch_add(1);
    if (held_.load()) {
      waiting_.push_back(in);
      return;
    }
    Connect(in);
  }
  void Connect(int in) {
    int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source_.empty()) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source_.c_str(), &from.sin_addr);
      ::bind(out, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(target_);
    if (::connect(out, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(in);
      ::close(out);
      return;
    }
    pairs_.emplace_back(in, out);
  }

  uint16_t target_;
  std::string source_;
  uint16_t port_ = 0;
  int lfd_ = -1;
  std::atomic<bool> frozen_{false};
  std::atomic<bool> still_{false};  // the relay has seen frozen_
  std::atomic<bool> held_;          // connections are not passed on yet
  std::atomic<int> taken_{0};
  std::vector<std::pair<int, int>> pairs_;  // relay thread only (and the destructor after it)
  std::vector<int> waiting_;                // held connections; relay thread only (and the destructor)
  std::jthread thread_;
};

}  // namespace app::testing
