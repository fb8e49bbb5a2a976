// Peer operations between real nodes over loopback: the code scan, group
// connection, disconnect, rename and a new code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/harness.h"
#include "app/pairing/code_scan.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "i18n/numbers.h"
#include "netx/codes.h"
#include "netx/netx_errors.h"

namespace app::testing {
namespace {

// What discovery would report about a node that listens on `host`.
netx::Found FoundAt(TestNode& n, const std::string& host) {
  netx::Found f = FoundOf(n);
  f.addr = host + ":" + std::to_string(n.node->Port());
  return f;
}

auto ListenOn(const char* host) {
  return [host](settings::Options& o) { o.ListenHost = host; };
}

// The code of a computer that is linked already: the user hears that it is
// connected, not that no computer has the code.
TEST(PeerOps, CodeOfALinkedComputerSaysItIsConnected) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  TestNode b("pc-b", "b000000000000000", ListenOn("127.0.0.2"));
  TestNode c("pc-c", "c000000000000000", ListenOn("127.0.0.3"));
  for (auto* n : {&a, &b, &c}) ASSERT_TRUE(n->node) << n->error;
  OwnGroup(c, "2222222222222222", "2222");
  const std::string b_addr = "127.0.0.2:" + std::to_string(b.node->Port());
  a.DialAt(b, b_addr);
  ASSERT_TRUE(Linked(a, b));
  a.node->Dial().Seen().Remember(FoundAt(b, "127.0.0.2"));
  const std::string linked_only = i18n::Tf(
      "✖ 아직 연결되지 않은 컴퓨터 중에는 코드 %s을(를) 가진 컴퓨터가 없습니다. 이미 연결된 컴퓨터(%s)의 코드라면 그 "
      "컴퓨터는 이미 연결되어 있습니다.",
      "1234", "pc-b");

  // Only the linked computer is seen: nothing is dialled.
  auto r = a.node->Pair().ConnectWithCode({}, "1234", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), linked_only);
  // Another computer is seen too, and does not take the code.
  a.node->Dial().Seen().Remember(FoundAt(c, "127.0.0.3"));
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1234", ""));
  EXPECT_TRUE(lines.WaitFor(linked_only));
  EXPECT_FALSE(lines.Has(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "1234")));
  // The code typed for the linked computer itself.
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1234", b.node->ID()));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("✔ '%s'와(과) 이미 연결되어 있습니다.", "pc-b")));
  EXPECT_TRUE(Linked(a, b));
}

TEST(PeerOps, CodeScanTriesEverySeenPeerAndLinksTheOneWithTheCode) {
  Lines lines;
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  // Each on a host of its own: a scan tries one computer per host.
  TestNode b("pc-b", "b000000000000000", ListenOn("127.0.0.2")), c("pc-c", "c000000000000000", ListenOn("127.0.0.3")),
      d("pc-d", "d000000000000000", ListenOn("127.0.0.4")), e("pc-a", "e000000000000000", ListenOn("127.0.0.5"));
  for (auto* n : {&a, &b, &c, &d, &e}) ASSERT_TRUE(n->node) << n->error;
  OwnGroup(b, "1111111111111111", "1111");
  OwnGroup(c, "2222222222222222", "2222");
  OwnGroup(d, "3333333333333333", "3333");
  OwnGroup(e, "4444444444444444", "2222");
  // pc-a would take the code but was last seen 16 s ago.
  a.node->Dial().Seen().Remember(FoundAt(e, "127.0.0.5"));
  clock.Advance(16s);
  a.node->Dial().Seen().Remember(FoundAt(d, "127.0.0.4"));
  a.node->Dial().Seen().Remember(FoundAt(b, "127.0.0.2"));
  a.node->Dial().Seen().Remember(FoundAt(c, "127.0.0.3"));

  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "2222", ""));
  ASSERT_TRUE(Linked(a, c));
  EXPECT_EQ(a.node->Settings().Group(), "2222222222222222");
  // A scan's wrong code is no warning on the computers that do not have it.
  EXPECT_FALSE(lines.Has(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "a")));
  // The stale pc-a was never dialled, and nothing else linked.
  EXPECT_EQ(e.node->Links().Count(), 0u);
  EXPECT_EQ(b.node->Links().Count(), 0u);
  EXPECT_EQ(d.node->Links().Count(), 0u);
  EXPECT_FALSE(lines.Has(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "2222")));
}

// A listening TCP socket on a free port of one loopback address; `addr`
// gets "host:port".
int listenOn(const char* host, std::string* addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, host, &sa.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd, 16);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *addr = std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
  return fd;
}

// Counts the TCP connections that reach a port on one loopback address and
// closes each at once.
class CountingPort {
 public:
  explicit CountingPort(const char* host) {
    fd_ = listenOn(host, &addr_);
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++hits;
        ::close(c);
      }
    });
  }
  ~CountingPort() {
    thread_ = {};
    ::close(fd_);
  }
  const std::string& Addr() const { return addr_; }
  std::atomic<int> hits{0};

 private:
  int fd_ = -1;
  std::string addr_;
  std::jthread thread_;
};

// Takes each TCP connection on one loopback address, reads what has come
// and ends it without a word: closed in order, or reset.
class ClosingPort {
 public:
  enum class End { kClose, kReset };
  ClosingPort(const char* host, End end) {
    fd_ = listenOn(host, &addr_);
    thread_ = std::jthread([this, end](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        // The dialler's first bytes: closed with nothing unread, the
        // connection ends in order.
        pollfd in{c, POLLIN, 0};
        char buf[16384];
        if (::poll(&in, 1, 10000) > 0) {
          while (::recv(c, buf, sizeof buf, MSG_DONTWAIT) > 0) {
          }
        }
        if (end == End::kReset) {
          const linger now{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(c);
      }
    });
  }
  ~ClosingPort() {
    thread_ = {};
    ::close(fd_);
  }
  const std::string& Addr() const { return addr_; }

 private:
  int fd_ = -1;
  std::string addr_;
  std::jthread thread_;
};

// "a.b.c.d:port" of a socket address as the system's table of TCP sockets
// (/proc/net/tcp) writes it: the address as the machine holds it in memory,
// and the port, in hexadecimal.
std::string TableAddr(const sockaddr_in& a) {
  char out[16];
  std::snprintf(out, sizeof out, "%08X:%04X", a.sin_addr.s_addr, static_cast<unsigned>(ntohs(a.sin_port)));
  return out;
}

// The dials that listeners hold, counted by whether the dialling side still
// has each one open. A dial that gives up closes its end before it dials
// again, but its listener may take the next dial before it sees that close:
// so the listener's own count could run ahead of the dials, and the
// dialling end's state is asked instead.
class OpenDials {
 public:
  // A listener took a connection (`fd`, its end) and holds it.
  void Held(int fd) { change(fd, true); }
  // A listener let it go.
  void Gone(int fd) { change(fd, false); }
  // Counts the held connections whose dialling end is still open;
  // MostAtOnce keeps the most counted. Each counted one was taken before
  // the count began and was still open when the table was read, so all of
  // them were open together when the count began: the table is read in
  // pieces while it changes, but this never counts more than were open at
  // once.
  void Count() {
    std::lock_guard lock(mu_);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);   // the heading
    std::set<std::string> open;  // a socket may be read twice
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const std::string ends = local + ">" + remote;
      if (state == "01" && held_.contains(ends)) open.insert(ends);  // established
    }
    most_ = std::max(most_, static_cast<int>(open.size()));
  }
  int MostAtOnce() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  // The dialling end's row in the table: its own address, then the
  // listener's.
  static std::string Ends(int fd) {
    sockaddr_in mine{}, theirs{};
    socklen_t len = sizeof mine;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len);
    len = sizeof theirs;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len);
    return TableAddr(theirs) + ">" + TableAddr(mine);
  }
  void change(int fd, bool held) {
    const std::string ends = Ends(fd);
    std::lock_guard lock(mu_);
    if (held) {
      held_.insert(ends);
    } else {
      held_.erase(ends);
    }
  }

  std::mutex mu_;
  std::set<std::string> held_;  // Guarded by mu_. The dialling ends of held connections.
  int most_ = 0;                // Guarded by mu_.
};

// Takes every TCP connection on one loopback address and holds it, never
// answering, until the dialler gives up. Each time it takes one it counts
// the dials open to all such ports.
class HoldingPort {
 public:
  HoldingPort(const char* host, OpenDials& dials) {
    fd_ = listenOn(host, &addr_);
    thread_ = std::jthread([this, &dials](std::stop_token st) {
      std::vector<int> held;
      auto drop = [&](int c) {
        dials.Gone(c);
        ::close(c);
      };
      while (!st.stop_requested()) {
        std::vector<pollfd> p{{fd_, POLLIN, 0}};
        for (int c : held) p.push_back({c, POLLIN, 0});
        if (::poll(p.data(), p.size(), 20) <= 0) continue;
        for (size_t i = 1; i < p.size(); ++i) {
          if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          char buf[4096];
          if (::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
          drop(p[i].fd);
          std::erase(held, p[i].fd);
        }
        if ((p[0].revents & POLLIN) != 0) {
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) {
            held.push_back(c);
            dials.Held(c);
            dials.Count();
          }
        }
      }
      for (int c : held) drop(c);
    });
  }
  ~HoldingPort() {
    thread_ = {};
    ::close(fd_);
  }
  const std::string& Addr() const { return addr_; }

 private:
  int fd_ = -1;
  std::string addr_;
  std::jthread thread_;
};

// Anyone may answer discovery with as many computers as he likes, each a
// guess at the code: a scan dials one computer per host, the one seen
// first there. Within its bound it dials every host.
TEST(PeerOps, CodeScanDialsEveryHostOnce) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node) << a.error;
  // Forty fakes on twenty hosts, two per host, named so the order is known.
  std::vector<std::unique_ptr<CountingPort>> ports;
  for (int i = 0; i < 40; ++i) {
    const std::string host = "127.0.1." + std::to_string(i / 2 + 1);
    ports.push_back(std::make_unique<CountingPort>(host.c_str()));
    netx::Found f;
    f.id = base::Sprintf("f%015d", i);
    f.name = base::Sprintf("fake-%02d", i);
    f.addr = ports.back()->Addr();
    f.version = "2.0.1";
    f.proto = proto::Version;
    f.os = "linux";
    f.group = "9999999999999999";
    a.node->Dial().Seen().Remember(f);
  }
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "2222", ""));
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "2222")));
  int total = 0;
  for (size_t i = 0; i < ports.size(); ++i) {
    const int hits = ports[i]->hits.load();
    total += hits;
    // The first seen of each host.
    EXPECT_EQ(hits, i % 2 == 0 ? 1 : 0) << ports[i]->Addr();
  }
  EXPECT_EQ(total, 20);
  // Said once, when every dial has ended.
  EXPECT_EQ(lines.Count(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "2222")), 1);
}

// Hosts that take the connection and never answer, named to sort first and
// seen before the real computer, hold no more than the scan's dials at once
// and only for a while: the real computer, tried last, is reached all the
// same.
TEST(PeerOps, CodeScanReachesARealComputerBehindHostsThatNeverAnswer) {
  Lines lines;
  TestNode a("a", "a000000000000000", [](settings::Options& o) { o.NetTiming.handshake = 60s; });
  TestNode z("zz-real", "e000000000000000", ListenOn("127.0.0.5"));
  for (auto* n : {&a, &z}) ASSERT_TRUE(n->node) << n->error;
  OwnGroup(z, "4444444444444444", "4321");
  OpenDials dials;
  std::vector<std::unique_ptr<HoldingPort>> holders;
  // As many as leave the real computer the last one a scan tries.
  for (int i = 0; i + 1 < static_cast<int>(pairing::kScanHosts); ++i) {
    const std::string host = "127.0.2." + std::to_string(i + 1);
    holders.push_back(std::make_unique<HoldingPort>(host.c_str(), dials));
    netx::Found f;
    f.id = base::Sprintf("f%015d", i);
    f.name = base::Sprintf("aa-%02d", i);
    f.addr = holders.back()->Addr();
    f.version = "2.0.1";
    f.proto = proto::Version;
    f.os = "linux";
    f.group = "9999999999999999";
    a.node->Dial().Seen().Remember(f);
  }
  a.node->Dial().Seen().Remember(FoundAt(z, "127.0.0.5"));
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "4321", ""));
  ASSERT_TRUE(Eventually([&] { return a.node->Links().Has(z.node->ID()); }, 60s));
  // No more than the scan's 16 dials at once.
  EXPECT_GE(dials.MostAtOnce(), 1);
  EXPECT_LE(dials.MostAtOnce(), 16);
}

// A listening socket on one loopback address that never answers: a dial's
// connection completes in its backlog and waits there. The test takes the
// connections that reached it, and holds them, when it counts them.
class SilentPort {
 public:
  explicit SilentPort(const char* host) {
    fd_ = listenOn(host, &addr_);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SilentPort() { Close(); }
  const std::string& Addr() const { return addr_; }
  // How many connections reached the port so far.
  int Reached() {
    for (int c; fd_ >= 0 && (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      held_.push_back(c);
    }
    return static_cast<int>(held_.size());
  }
  // Closes the port and every connection that reached it.
  void Close() {
    for (int c : held_) ::close(c);
    held_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::vector<int> held_;
  std::string addr_;
};

netx::Found FakeAt(const std::string& id, const std::string& name, const std::string& addr) {
  netx::Found f;
  f.id = id;
  f.name = name;
  f.addr = addr;
  f.version = "2.0.1";
  f.proto = proto::Version;
  f.os = "linux";
  f.group = "9999999999999999";
  return f;
}

// Each computer tried is one guess at the typed code for whoever answers
// there: a scan tries the hosts seen longest first, whatever their names,
// and no more than its bound, and then says that the ones seen later were
// not asked.
TEST(PeerOps, CodeScanTriesTheHostsSeenLongestFirstUpToItsBound) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node) << a.error;
  constexpr int kLater = 8;
  const int n = static_cast<int>(pairing::kScanHosts) + kLater;
  std::vector<std::unique_ptr<CountingPort>> ports;
  for (int i = 0; i < n; ++i) {
    const std::string host = "127.0.3." + std::to_string(i + 1);
    ports.push_back(std::make_unique<CountingPort>(host.c_str()));
    // Named the other way round from the order they are seen in.
    a.node->Dial().Seen().Remember(
        FakeAt(base::Sprintf("f%015d", i), base::Sprintf("fake-%02d", n - 1 - i), ports.back()->Addr()));
  }
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "2222", ""));
  const std::string left_out = i18n::Tf(
      "✖ 먼저 보인 컴퓨터 %d대 중에는 코드 %s을(를) 가진 컴퓨터가 없습니다. 나중에 보인 %d대에는 묻지 않았습니다. 그중 "
      "한 컴퓨터의 코드라면 목록에서 그 컴퓨터의 '연결'을 누르세요.",
      pairing::kScanHosts, "2222", kLater);
  ASSERT_TRUE(lines.WaitFor(left_out));
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(ports[static_cast<size_t>(i)]->hits.load(), i < static_cast<int>(pairing::kScanHosts) ? 1 : 0) << i;
  }
  EXPECT_EQ(lines.Count(left_out), 1);
  // Not every computer was asked: nothing says that none has the code.
  EXPECT_FALSE(lines.Has(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "2222")));
}

// A burst of new addresses, named to sort first, cannot push a computer
// seen before them back: its code reaches it, and the scan asks no more of
// the burst than its bound leaves.
TEST(PeerOps, CodeScanReachesAComputerSeenBeforeABurstOfAddresses) {
  TestNode a("a", "a000000000000000");
  TestNode z("zz-real", "e000000000000000", ListenOn("127.0.0.5"));
  for (auto* n : {&a, &z}) ASSERT_TRUE(n->node) << n->error;
  OwnGroup(z, "4444444444444444", "4321");
  a.node->Dial().Seen().Remember(FoundAt(z, "127.0.0.5"));
  std::vector<std::unique_ptr<SilentPort>> burst;
  for (int i = 0; i < 40; ++i) {
    const std::string host = "127.0.4." + std::to_string(i + 1);
    burst.push_back(std::make_unique<SilentPort>(host.c_str()));
    a.node->Dial().Seen().Remember(
        FakeAt(base::Sprintf("f%015d", i), base::Sprintf("aa-%02d", i), burst.back()->Addr()));
  }
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "4321", ""));
  ASSERT_TRUE(Linked(a, z));
  int reached = 0;
  for (auto& p : burst) reached += p->Reached();
  EXPECT_LE(reached, static_cast<int>(pairing::kScanHosts) - 1);
}

// A scan that runs long says how far it has come, and its outcome comes
// after those lines.
TEST(PeerOps, ALongCodeScanSaysHowFarItHasCome) {
  base::FakeClock clock;
  Lines lines;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    // The hosts below end the dials themselves.
    o.NetTiming.handshake = std::chrono::minutes(10);
    o.Timing.scan_handshake = std::chrono::minutes(10);
  });
  ASSERT_TRUE(a.node) << a.error;
  constexpr int kHosts = 5;
  std::vector<std::unique_ptr<SilentPort>> hosts;
  for (int i = 0; i < kHosts; ++i) {
    const std::string host = "127.0.5." + std::to_string(i + 1);
    hosts.push_back(std::make_unique<SilentPort>(host.c_str()));
    a.node->Dial().Seen().Remember(
        FakeAt(base::Sprintf("f%015d", i), base::Sprintf("slow-%d", i), hosts.back()->Addr()));
  }
  auto progress = [&] {
    std::vector<std::string> out;
    for (const std::string& l : lines.All()) {
      for (int done = 0; done <= kHosts; ++done) {
        if (l == i18n::Tf("코드 %s을(를) 찾는 중입니다: 컴퓨터 %d대 중 %d대를 확인했습니다.", "2222", kHosts, done)) {
          out.push_back(l);
        }
      }
    }
    return out;
  };
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "2222", ""));
  // Every host holds a dial.
  ASSERT_TRUE(Eventually([&] {
    int reached = 0;
    for (auto& h : hosts) reached += h->Reached();
    return reached == kHosts;
  }));
  clock.Advance(pairing::kScanProgressAfter);
  ASSERT_TRUE(Eventually([&] { return progress().size() == 1; }));
  EXPECT_EQ(progress()[0],
            i18n::Tf("코드 %s을(를) 찾는 중입니다: 컴퓨터 %d대 중 %d대를 확인했습니다.", "2222", kHosts, 0));
  clock.Advance(pairing::kScanProgressEvery);
  ASSERT_TRUE(Eventually([&] { return progress().size() == 2; }));
  // The hosts close their connections: every dial ends, and the outcome is
  // the scan's last line.
  for (auto& h : hosts) h->Close();
  const std::string none = i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "2222");
  ASSERT_TRUE(lines.WaitFor(none));
  const auto all = lines.All();
  const auto at = std::find(all.begin(), all.end(), none);
  for (const std::string& p : progress()) EXPECT_LT(std::find(all.begin(), all.end(), p), at);
  EXPECT_EQ(lines.Count(none), 1);
}

// A code typed while the program stops reaches no computer: it fails at
// once, and nothing says that no computer has it.
TEST(PeerOps, ACodeTypedWhileTheProgramStopsSaysNothingFalse) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  TestNode b("pc-b", "b000000000000000", ListenOn("127.0.0.2"));
  for (auto* n : {&a, &b}) ASSERT_TRUE(n->node) << n->error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.Stop();
  a.node->Dial().Seen().Remember(FoundAt(b, "127.0.0.2"));
  for (const std::string& id : {std::string(), b.node->ID()}) {
    SCOPED_TRACE(id.empty() ? "a scan" : "one computer");
    auto r = a.node->Pair().ConnectWithCode({}, "2222", id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), i18n::T("요청을 처리하지 못했습니다"));
  }
  EXPECT_FALSE(lines.Has(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", "2222")));
  EXPECT_FALSE(lines.Has(i18n::Tf("✖ '%s'의 연결 코드가 아닙니다.", "pc-b")));
  EXPECT_EQ(b.node->Links().Count(), 0u);
}

TEST(PeerOps, ConnectErrorsDecidedBeforeAnyDial) {
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node) << a.error;
  struct Case {
    std::string code, id, text;
  };
  const std::vector<Case> cases = {
      {"12a4", "", "코드는 4자리 숫자입니다"},
      {"123", "", "코드는 4자리 숫자입니다"},
      {"1234", "", "네트워크에서 연결할 컴퓨터를 찾지 못했습니다. 그 컴퓨터에서 KestrelPass가 실행 중인지 확인하세요"},
      {"1234", "ffffffffffffffff", "그 컴퓨터를 찾을 수 없습니다"},
  };
  for (const auto& c : cases) {
    auto r = a.node->Pair().ConnectWithCode({}, c.code, c.id);
    ASSERT_FALSE(r) << c.code;
    EXPECT_EQ(r.error().Text(), i18n::T(c.text)) << c.code;
  }
  auto unknown = a.node->Pair().ConnectPeer({}, "ffffffffffffffff");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), i18n::T("그 컴퓨터를 찾을 수 없습니다. 켜져 있는지 확인하세요"));
  netx::Found old;
  old.id = "9000000000000000";
  old.name = "old";
  old.addr = "127.0.0.1:1";
  old.version = "1.4.0";
  old.proto = 4;
  a.node->Dial().Seen().Remember(old);
  auto version = a.node->Pair().ConnectPeer({}, old.id);
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().Text(),
            i18n::Tf("'%s'의 KestrelPass(%s)는 버전이 달라 연결할 수 없습니다. 그 컴퓨터에 새 버전을 설치하세요", "old",
                     "1.4.0"));
}

TEST(PeerOps, ConnectPeerByGroupResumesAPausedPeer) {
  TestNode a("a", "a000000000000000"), b("b", "b000000000000000");
  ASSERT_TRUE(a.node && b.node);
  // b paused a earlier: a's automatic dials are turned away, the user's is not.
  b.node->Settings().SetPaused(a.node->ID(), true);
  a.node->Settings().SetPaused(b.node->ID(), true);
  a.node->Dial().Seen().Remember(FoundOf(b));
  ASSERT_TRUE(a.node->Pair().ConnectPeer({}, b.node->ID()));
  ASSERT_TRUE(Linked(a, b));
  EXPECT_FALSE(a.node->Settings().Paused(b.node->ID()));
  EXPECT_FALSE(b.node->Settings().Paused(a.node->ID()));
}

TEST(PeerOps, DisconnectPausesWithoutRedial) {
  Lines lines;
  TestNode a("a", "a000000000000000"), b("b", "b000000000000000");
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  a.node->Pair().Disconnect(b.node->ID());
  EXPECT_TRUE(a.node->Settings().Paused(b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return !a.node->Links().Has(b.node->ID()) && !b.node->Links().Has(a.node->ID()); }));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'와(과) 연결을 끊었습니다.", "b")));
  // The peer heard "pause": it marks this computer paused and does not redial.
  EXPECT_TRUE(Eventually([&] { return b.node->Settings().Paused(a.node->ID()); }));
  // A redial is marked by the time the link's end is counted.
  ASSERT_TRUE(Eventually([&] { return a.node->Dial().LinkEnds() >= 1; }));
  EXPECT_FALSE(a.node->Links().Has(b.node->ID()));
  EXPECT_FALSE(a.node->Dial().Redialing(b.node->ID()));
  // The saved-peer dial of a paused peer does nothing.
  a.Dial(b);
  ASSERT_TRUE(Eventually([&] { return a.node->Dial().PeerDials() == 0 || a.node->Links().Has(b.node->ID()); }));
  EXPECT_FALSE(a.node->Links().Has(b.node->ID()));
  // A peer without a link is still marked paused.
  a.node->Pair().Disconnect("7000000000000000");
  EXPECT_TRUE(a.node->Settings().Paused("7000000000000000"));
}

TEST(PeerOps, RenameRelinksEveryPeerUnderTheNewName) {
  Lines lines;
  TestNode a("a", "a000000000000000"), b("b", "b000000000000000"), c("c", "c000000000000000");
  ASSERT_TRUE(a.node && b.node && c.node);
  a.Dial(b);
  a.Dial(c);
  ASSERT_TRUE(Linked(a, b));
  ASSERT_TRUE(Linked(a, c));
  auto old_b = a.LinkTo(b);
  const std::string name(40, 'x');
  ASSERT_TRUE(a.node->Pair().SetName("  " + name + " \t"));
  EXPECT_EQ(a.Name(), name);
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("이 컴퓨터의 이름이 '%s'(으)로 변경되었습니다.", name)));
  for (auto* peer : {&b, &c}) {
    ASSERT_TRUE(Eventually([&] {
      auto l = peer->LinkTo(a);
      return l && l->Peer().Name() == name && l->Up() && !l->IsDone();
    })) << peer->Name();
  }
  EXPECT_TRUE(old_b->IsDone());
  ASSERT_TRUE(Eventually([&] {
    auto l = a.LinkTo(b);
    return l && l != old_b && l->Up() && !l->IsDone();
  }));
  // A saved-peer round of B or C that met A's redial has settled too.
  ASSERT_TRUE(LinksSettled({&a, &b, &c}));
  // The same name again changes nothing.
  auto kept = a.LinkTo(b);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(a.node->Pair().SetName(name));
  // Whatever the rename told b has been handled, and b's answers too.
  Barrier(a, b);
  Barrier(b, a);
  EXPECT_EQ(a.LinkTo(b), kept);
  EXPECT_FALSE(kept->IsDone());
}

// The peers of a renamed computer take the new name without ever seeing
// the link lost: no loss line, no farewell line, and no redial of their own.
// The old link may end on the peer before or after the new one arrives
// there; with no pause before the renamed computer closes its side, the old
// link's end comes first unless the farewell is out before the close.
TEST(PeerOps, RenameIsToldToPeersWithoutALostLink) {
  struct Case {
    const char* what;
    std::function<void(settings::Options&)> tweak;
  };
  const Case cases[] = {
      {"the usual pause before the close", {}},
      {"no pause before the close", [](settings::Options& o) { o.Timing.pause_close = base::Duration::zero(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines lines;
    TestNode a("a", "a000000000000000", c.tweak), b("b", "b000000000000000");
    ASSERT_TRUE(a.node && b.node);
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    const auto old_ab = a.LinkTo(b);
    ASSERT_TRUE(a.node->Pair().SetName("studio"));
    // The new link is up on both sides: B may enter it while A still holds
    // the old one, which is closing. B's saved-peer round may meet A's
    // redial, and the two dials cross: the link the two keep is the one to
    // wait for.
    ASSERT_TRUE(Eventually([&] {
      auto l = b.LinkTo(a);
      return l && l->Peer().Name() == "studio" && l->Up() && !l->IsDone() && a.LinkTo(b) != old_ab;
    }));
    ASSERT_TRUE(LinksSettled({&a, &b}));
    Barrier(a, b);
    Barrier(b, a);
    for (const std::string& line : lines.All()) {
      EXPECT_EQ(line.find(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "a")), std::string::npos) << line;
      EXPECT_EQ(line.find(i18n::Tf("✖ '%s'와(과) 연결이 끊어졌습니다.", "b")), std::string::npos) << line;
      EXPECT_EQ(line.find(i18n::T("이름을 바꿔 다시 연결합니다")), std::string::npos) << line;
    }
    EXPECT_FALSE(b.node->Dial().Redialing(a.node->ID()));
  }
}

// A computer that typed one computer's code is linked to the whole group;
// the other computers say where it came from, and it says nothing of the
// group it joined.
TEST(PeerOps, AGuestJoiningByOneCodeIsNamedToTheRestOfTheGroup) {
  Lines lines;
  TestNode a("a", "a000000000000000"), c("c", "c000000000000000"), d("d", "d000000000000000");
  TestNode g("guest", "e000000000000000");
  ASSERT_TRUE(a.node && c.node && d.node && g.node);
  OwnGroup(g, "eeeeeeeeeeeeeeee", "9999");
  g.node->Dial().Seen().Remember(FoundOf(a));
  ASSERT_TRUE(g.node->Pair().ConnectWithCode(g.stop.get_token(), "1234", a.node->ID()));
  ASSERT_TRUE(Linked(g, a));
  c.Dial(g);  // a computer of the group finds the guest
  g.Dial(d);  // the guest finds another one
  ASSERT_TRUE(Linked(c, g));
  ASSERT_TRUE(Linked(g, d));
  const auto note = [](const char* name) {
    return i18n::Tf("💡 '%s'이(가) 같은 그룹의 다른 컴퓨터에 연결 코드를 입력해 그룹 전체와 연결되었습니다.", name);
  };
  EXPECT_TRUE(lines.WaitFor(note("guest")));
  // Every notice between the linked computers has been read.
  for (auto [from, to] : {std::pair{&g, &a}, {&a, &g}, {&c, &g}, {&g, &c}, {&g, &d}, {&d, &g}}) Barrier(*from, *to);
  // Told by the computer it dialled by the group's proof; the computer whose
  // code it typed knows already, and the guest's own view is no news.
  EXPECT_EQ(lines.Count(note("guest")), 1);
  EXPECT_FALSE(lines.Has(note("c")));
  EXPECT_FALSE(lines.Has(note("a")));
}

TEST(PeerOps, NameLengthInCodePoints) {
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node);
  std::string forty, forty_one;
  for (int i = 0; i < 40; ++i) forty += "가";
  forty_one = forty + "가";
  struct Case {
    std::string name;
    bool ok;
  };
  for (const auto& c :
       std::vector<Case>{{forty, true}, {forty_one, false}, {"   ", false}, {"", false}, {"새 PC", true}}) {
    auto r = a.node->Pair().SetName(c.name);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().Text(), i18n::T("이름은 1~40자로 입력하세요"));
    }
  }
  EXPECT_EQ(a.Name(), "새 PC");
}

TEST(PeerOps, NewCodeRestartsTheWrongCodeCount) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node);
  for (int i = 0; i < 4; ++i) a.node->Pair().RecordFail("10.0.0." + std::to_string(i), "x", false);
  const std::string code = a.node->Pair().NewCode();
  EXPECT_TRUE(netx::IsCode(code));
  EXPECT_EQ(a.node->Settings().TypedCode(), code);
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("새 연결 코드: %s", code)));
  // Four more wrong codes do not reach five: the code stays.
  for (int i = 0; i < 4; ++i) a.node->Pair().RecordFail("10.0.1." + std::to_string(i), "x", false);
  EXPECT_EQ(a.node->Settings().TypedCode(), code);
  a.node->Pair().RecordFail("10.0.2.1", "x", false);
  EXPECT_NE(a.node->Settings().TypedCode(), code);
}

// A code typed once and tried on every computer seen (a scan) that misses
// blocks the typer nowhere, changes no computer's code and warns nobody.
// Once a computer holds this one's scans off, the typer hears so at once,
// with the time left, and afterwards the right code links.
TEST(CodeScan, MissesBlockNobodyAndRenewNoCode) {
  base::FakeClock clock;
  Lines lines;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode c("c", "c000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.ListenHost = "127.0.0.2";  // a host of its own: a scan tries one computer per host
  });
  ASSERT_TRUE(a.node && b.node && c.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  OwnGroup(c, "cccccccccccccccc", "4321");
  auto seeBoth = [&] {
    netx::Found fc = FoundOf(c);
    fc.addr = "127.0.0.2:" + std::to_string(c.node->Port());
    a.node->Dial().Seen().Remember(FoundOf(b));
    a.node->Dial().Seen().Remember(fc);
  };
  seeBoth();
  for (const char* code : {"1111", "2222", "3333", "4444", "5555"}) {
    ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, code, ""));
    ASSERT_TRUE(lines.WaitFor(i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", code)));
  }
  for (TestNode* n : {&b, &c}) {
    EXPECT_FALSE(n->node->Pair().Blocked("127.0.0.1"));
    EXPECT_FALSE(n->node->Pair().Blocked("127.0.0.2"));
  }
  EXPECT_EQ(b.node->Settings().TypedCode(), "5678");
  EXPECT_EQ(c.node->Settings().TypedCode(), "4321");
  for (const char* name : {"a", "127.0.0.1", "127.0.0.2"}) {
    EXPECT_FALSE(lines.Has(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", name))) << name;
  }

  // Five misses within a minute: both hold this computer's scans off for a
  // minute, and the typer says so instead of "no computer has the code".
  const std::string held = i18n::Tf(
      "✖ 코드 %s을(를) 받은 컴퓨터가 없습니다. '%s'은(는) 이 PC에서 잘못된 코드가 여러 번 입력되어 %s 동안 코드를 "
      "받지 않습니다. 그 컴퓨터의 코드라면 그 뒤에 다시 입력하세요.",
      "4321", "b, c", i18n::Seconds(60));
  auto refused = a.node->Pair().ConnectWithCode({}, "4321", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), held);
  EXPECT_TRUE(lines.WaitFor(held));

  clock.Advance(std::chrono::seconds(60));
  seeBoth();
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "4321", ""));
  ASSERT_TRUE(Linked(a, c));
}

// A code typed in the window for one computer is followed up as the console
// follows up its question: a wrong code asks for that computer's code again
// (the prompt, with why), the third within a minute says for how many
// seconds that computer refuses codes from here (the seconds it gives
// itself) and asks again once they have passed, and meanwhile nothing the
// user does there meets a handshake error.
TEST(CodeForOne, AskedAgainInTheWindowAndRefusalsGiveTheSeconds) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.GUI = true;
    o.Clock = &clock;
  });
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(a.node && b.node);
  // After the nodes: a window-mode node taps the console lines for its page.
  Lines lines;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  const std::string id = b.node->ID();
  const std::string wrong(i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요"));
  auto refused = [](int seconds) {
    return i18n::Tf(
        "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
        "묻겠습니다.",
        "b", i18n::Seconds(seconds));
  };
  auto prompt = [&] { return a.node->Pair().Prompt().value_or(pairing::CodePrompt{}); };
  auto noHandshakeErrors = [&] {
    for (const std::string& l : lines.All()) {
      EXPECT_EQ(l.find("handshake"), std::string::npos) << l;
      EXPECT_FALSE(l.starts_with(i18n::Tf("✖ '%s'에 연결할 수 없습니다: %s", "b", ""))) << l;
    }
  };

  // The first wrong code: one line, and the prompt asks for b's code again.
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1111", id));
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("✖ '%s'의 연결 코드가 아닙니다.", "b")));
  ASSERT_TRUE(Eventually([&] { return prompt().Error == wrong; }));
  EXPECT_EQ(prompt().Name, "b");
  EXPECT_EQ(prompt().Tries, 1);
  EXPECT_EQ(a.node->Pair().CodesRefusedFor("127.0.0.1"), 0);
  // The second, in the prompt.
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "2222", false));
  ASSERT_TRUE(Eventually([&] { return prompt().Tries == 2; }));
  EXPECT_EQ(prompt().Error, wrong);
  // The third, 20 s later: the first turns a minute old in 40 s, and both
  // sides say so.
  clock.Advance(20s);
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "3333", false));
  ASSERT_TRUE(Eventually([&] { return prompt().Error == refused(40); })) << prompt().Error;
  EXPECT_TRUE(lines.WaitFor(refused(40)));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", "a", i18n::Seconds(40))));
  EXPECT_EQ(a.node->Pair().CodesRefusedFor("127.0.0.1"), 40);

  // Connect on b's row meanwhile: the refusal with the seconds left, and the
  // prompt stays.
  clock.Advance(10s);
  a.node->Dial().Seen().Remember(FoundOf(b));  // discovery keeps seeing it
  auto invited = a.node->Pair().InvitePeer({}, id, true);
  ASSERT_FALSE(invited);
  EXPECT_EQ(invited.error().Text(), refused(30));
  EXPECT_TRUE(a.node->Pair().Prompt());
  // The code for b typed in its dialog meanwhile: not sent, the same answer.
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "5678", id));
  EXPECT_TRUE(lines.WaitFor(refused(30)));
  EXPECT_EQ(b.node->Links().Count(), 0u);
  noHandshakeErrors();

  // The refusal ends: the prompt takes codes again, and the right one links.
  clock.Advance(30s);
  ASSERT_TRUE(Eventually([&] { return prompt().Error.empty(); })) << prompt().Error;
  EXPECT_EQ(a.node->Pair().CodesRefusedFor("127.0.0.1"), 0);
  // Said once, where the refusal was said.
  const std::string again =
      i18n::Tf("💡 '%s'이(가) 이 PC에서 보내는 코드를 다시 받습니다. 그 화면에 보이는 연결 코드를 입력하세요.", "b");
  EXPECT_TRUE(lines.WaitFor(again));
  EXPECT_EQ(lines.Count(again), 1);
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "5678", false));
  ASSERT_TRUE(Linked(a, b));
  EXPECT_FALSE(a.node->Pair().Prompt());
  noHandshakeErrors();
}

// The fifth wrong code for one computer makes it replace its code: the one
// line about it is the last thing said, and it says to type the new code;
// the prompt says the same.
TEST(CodeForOne, TheNewCodeIsTheLastThingSaid) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.GUI = true;
    o.Clock = &clock;
  });
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(a.node && b.node);
  // After the nodes: a window-mode node taps the console lines for its page.
  Lines lines;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  const std::string renewed = i18n::Tf(
      "✖ 연결 코드가 올바르지 않습니다. '%s'에 잘못된 연결 코드가 %d번 입력되어 그 컴퓨터가 연결 코드를 새로 "
      "만들었습니다. 그 화면에 보이는 새 코드를 입력하세요.",
      "b", 5);
  auto prompt = [&] { return a.node->Pair().Prompt().value_or(pairing::CodePrompt{}); };
  // Half a minute apart: never refused.
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1111", b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return prompt().Tries == 1; }));
  for (const char* code : {"2222", "3333", "4444", "5555"}) {
    clock.Advance(31s);
    const int tries = prompt().Tries;
    ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, code, false));
    ASSERT_TRUE(Eventually([&] { return prompt().Tries == tries + 1; })) << code;
  }
  EXPECT_NE(b.node->Settings().Code(), "5678");
  EXPECT_EQ(prompt().Error, renewed);
  ASSERT_TRUE(lines.WaitFor(renewed));
  EXPECT_EQ(lines.Count(renewed), 1);
  // Nothing about b follows it.
  const auto all = lines.All();
  for (auto it = std::find(all.begin(), all.end(), renewed) + 1; it != all.end(); ++it) {
    EXPECT_EQ(it->find("'b'"), std::string::npos) << *it;
  }
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, b.node->Settings().Code(), false));
  ASSERT_TRUE(Linked(a, b));
}

// Codes typed one after another for one computer may be answered in another
// order. The prompt shows the answer to the code typed last; an earlier
// code's answer that comes after it is said on the console and leaves the
// prompt as it is, unless it is news about that computer.
TEST(CodeForOne, ThePromptShowsTheAnswerToTheCodeTypedLast) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.GUI = true;
    o.Clock = &clock;
    // The first code's dial waits in the relay below for as long as it takes.
    o.NetTiming.handshake = std::chrono::minutes(10);
  });
  TestNode b("b", "b000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.Timing.sniff = std::chrono::minutes(10);
    o.NetTiming.handshake = std::chrono::minutes(10);
  });
  ASSERT_TRUE(a.node && b.node);
  // After the nodes: a window-mode node taps the console lines for its page.
  Lines lines;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  const std::string wrong(i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요"));
  auto prompt = [&] { return a.node->Pair().Prompt().value_or(pairing::CodePrompt{}); };
  // The first code, typed in b's dialog, goes through a relay that holds it.
  Relay slow(b.node->Port());
  slow.Freeze();
  netx::Found via = FoundOf(b);
  via.addr = slow.Addr();
  a.node->Dial().Seen().Remember(via);
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1111", b.node->ID()));
  // The second, in the prompt for b, is answered first.
  a.node->Pair().ConnectAddr({}, b.Addr());
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().Prompt().has_value(); }));
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "2222", false));
  ASSERT_TRUE(Eventually([&] { return prompt().Tries == 1; }));
  EXPECT_EQ(prompt().Error, wrong);
  // The first code's answer comes last.
  slow.Thaw();
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("✖ '%s'의 연결 코드가 아닙니다.", "b")));
  EXPECT_EQ(prompt().Tries, 1);
  EXPECT_EQ(prompt().Error, wrong);
  // The third wrong code within the minute: b refuses codes from here now.
  const std::string refused = i18n::Tf(
      "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
      "묻겠습니다.",
      "b", i18n::Seconds(60));
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "3333", false));
  ASSERT_TRUE(lines.WaitFor(refused));
  EXPECT_EQ(prompt().Error, refused);
  EXPECT_EQ(prompt().Tries, 2);
}

// A computer blocks this one after wrong codes of which this node saw only
// some (the others came from elsewhere on this computer, a browser on its
// pairing page say): the closed connection is taken for that refusal, with
// the time it ends at the latest, and not shown as a handshake error.
TEST(CodeForOne, AConnectionClosedAfterWrongCodesIsTheRefusal) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.GUI = true;
    o.Clock = &clock;
  });
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(a.node && b.node);
  // After the nodes: a window-mode node taps the console lines for its page.
  Lines lines;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1111", b.node->ID()));
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().Prompt().has_value(); }));
  // Two more from the same address that a does not see.
  clock.Advance(5s);
  for (int i = 0; i < 2; ++i) b.node->Pair().RecordFail("127.0.0.1", "127.0.0.1 web browser", false);
  ASSERT_TRUE(b.node->Pair().Blocked("127.0.0.1"));
  const std::string refused = i18n::Tf(
      "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
      "묻겠습니다.",
      "b", i18n::Seconds(55));
  auto invited = a.node->Pair().InvitePeer({}, b.node->ID(), true);
  ASSERT_FALSE(invited);
  EXPECT_EQ(invited.error().Text(), refused);
  EXPECT_EQ(a.node->Pair().CodesRefusedFor("127.0.0.1"), 55);

  // A computer that ends the connection of a code typed for it, with no
  // wrong code from here behind it: the end is said plainly, in the words
  // of a closed connection, neither as a refusal nor as a handshake error.
  const std::string ended(i18n::T(
      "그 PC가 연결을 끊었습니다 (이 PC에서 잘못된 연결 코드가 여러 번 입력되었다면 1분 안에 다시 연결을 받습니다)"));
  struct Case {
    const char* host;
    ClosingPort::End end;
  };
  for (const Case& c : {Case{"127.0.3.1", ClosingPort::End::kClose}, Case{"127.0.3.2", ClosingPort::End::kReset}}) {
    SCOPED_TRACE(c.host);
    ClosingPort port(c.host, c.end);
    netx::Found f;
    f.id = std::string("c") + (c.end == ClosingPort::End::kClose ? "1" : "2") + std::string(14, '0');
    f.name = c.end == ClosingPort::End::kClose ? "closes" : "resets";
    f.addr = port.Addr();
    f.version = "2.0.1";
    f.proto = proto::Version;
    f.os = "linux";
    f.group = "cccccccccccccccc";
    a.node->Dial().Seen().Remember(f);
    ASSERT_TRUE(a.node->Pair().ConnectWithCode({}, "1111", f.id));
    ASSERT_TRUE(lines.WaitFor(i18n::Tf("✖ '%s'에 연결할 수 없습니다: %s", f.name, ended)))
        << ::testing::PrintToString(lines.All());
    EXPECT_EQ(a.node->Pair().CodesRefusedFor(c.host), 0);
    for (const std::string& l : lines.All()) {
      EXPECT_EQ(l.find("handshake"), std::string::npos) << l;
      EXPECT_EQ(l.find("'" + f.name + "'에서 잘못된"), std::string::npos) << l;
    }
  }
}

}  // namespace
}  // namespace app::testing
