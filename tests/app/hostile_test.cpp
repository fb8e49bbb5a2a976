// A node against hostile peers over loopback, many of them from their own
// 127.0.0.x address: idle sockets that would hold the accept path, hellos
// with huge names, bursts of forged discovery replies, and guessing runs
// spread over many addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/harness.h"
#include "app/link/link_messages.h"
#include "app/pairing/accept_guard.h"
#include "app/webport/web_client.h"
#include "base/format.h"
#include "i18n/numbers.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "term/testing.h"

namespace app::testing {
namespace {

// A hello of a computer that is no node of these tests. Port 1 keeps the
// node's redial of it quiet.
proto::Intro strangerIntro(const std::string& id, const std::string& name) {
  proto::Intro in;
  in.version = "2.0.1";
  in.id = id;
  in.name = name;
  in.port = 1;
  in.os = "linux";
  return in;
}

base::Result<netx::Dialed> dialCode(const std::string& addr, const std::string& code,
                                    proto::Intro in = strangerIntro("f000000000000001", "stranger"),
                                    netx::Timing timing = FastNet()) {
  netx::Auth auth;
  auth.mode = "code";
  auth.code = code;
  return netx::Dial({}, addr, auth, std::move(in), timing);
}

// Said once when the node-wide bound closes the current code.
std::string closedLine() {
  return i18n::Tf(
      "⚠ 여러 곳에서 올바르지 않은 연결 코드가 너무 많이 입력되어 지금 코드로는 %d분 동안 연결을 받지 않습니다. "
      "새 코드를 만들면 바로 연결할 수 있습니다(창: '새 코드 만들기', 콘솔: '코드 새로'). 연결 요청은 그대로 받습니다.",
      10);
}

// Two wrong codes from each of ten addresses: no address is blocked, but
// together they reach the node-wide bound, and the code closes.
void closeByManyAddresses(TestNode& b, Lines& lines, int first = 60) {
  for (int a = 0; a < pairing::kMaxFailsNodeWide / 2; ++a) {
    Relay from(b.node->Port(), ("127.0.0." + std::to_string(first + a)).c_str());
    for (int i = 0; i < 2; ++i) {
      auto r = dialCode(from.Addr(), "0000");
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(netx::kErrBadCode)) << r.error().Text();
    }
  }
  ASSERT_TRUE(lines.WaitFor(closedLine()));
}

std::string pairCode(TestNode& n) {
  std::string out;
  n.cfg->Read([&](const config::Config& c) { out = c.pair_code; });
  return out;
}

// A TCP connection to 127.0.0.1:port from the loopback address `source`
// that never sends a byte. -1 when it could not be made.
int idleFrom(const std::string& source, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// How many of the connections the node has closed (end of stream seen).
int closedByNode(const std::vector<int>& fds) {
  return static_cast<int>(std::count_if(fds.begin(), fds.end(), [](int fd) {
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }));
}

size_t entries(const char* dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}
size_t openFds() { return entries("/proc/self/fd"); }
size_t threads() { return entries("/proc/self/task"); }

// The node waits long for a first byte here, so only the accept rules
// decide which idle connections go.
void slowSniff(settings::Options& o) { o.Timing.sniff = 120s; }

TEST(HostileAccept, IdleSocketsFromOneAddressLeaveRoomForAnother) {
  TestNode b("b", "b000000000000000", slowSniff);
  ASSERT_TRUE(b.node) << b.error;
  std::vector<int> idle;
  for (int i = 0; i < netx::kMaxIncoming; ++i) {
    idle.push_back(idleFrom("127.0.0.2", b.node->Port()));
    ASSERT_GE(idle.back(), 0);
  }
  // The node keeps only the newest few of that address.
  ASSERT_TRUE(Eventually([&] { return closedByNode(idle) >= netx::kMaxIncoming - netx::kMaxIncomingPerIP; }));
  EXPECT_LE(b.node->Pair().Unfinished(), static_cast<size_t>(netx::kMaxIncomingPerIP));

  // Another address pairs at once, while the idle ones are still held.
  Relay from3(b.node->Port(), "127.0.0.3");
  auto paired = dialCode(from3.Addr(), "1234");
  ASSERT_TRUE(paired) << paired.error().Text();
  paired->conn->Close();
  EXPECT_EQ(closedByNode(idle), netx::kMaxIncoming - netx::kMaxIncomingPerIP);

  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(Eventually([&] { return b.node->Pair().Unfinished() == 0; }));
}

TEST(HostileAccept, AFullTableGivesWayToANewAddress) {
  TestNode b("b", "b000000000000000", slowSniff);
  ASSERT_TRUE(b.node) << b.error;
  // Nine addresses with the most each may hold: more than fit in all.
  constexpr int kAddresses = 9;
  std::vector<int> idle;
  for (int a = 0; a < kAddresses; ++a) {
    for (int i = 0; i < netx::kMaxIncomingPerIP; ++i) {
      idle.push_back(idleFrom("127.0.0." + std::to_string(10 + a), b.node->Port()));
      ASSERT_GE(idle.back(), 0);
    }
  }
  const int over = kAddresses * netx::kMaxIncomingPerIP - netx::kMaxIncoming;
  ASSERT_TRUE(Eventually([&] { return closedByNode(idle) >= over; }));
  EXPECT_EQ(b.node->Pair().Unfinished(), static_cast<size_t>(netx::kMaxIncoming));

  // A new address still gets in: the oldest of an address holding the most
  // is dropped for it.
  Relay fresh(b.node->Port(), "127.0.0.30");
  auto paired = dialCode(fresh.Addr(), "1234");
  ASSERT_TRUE(paired) << paired.error().Text();
  paired->conn->Close();
  EXPECT_EQ(closedByNode(idle), over + 1);

  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(Eventually([&] { return b.node->Pair().Unfinished() == 0; }));
}

// A slow flood as a flooding tool makes it: `addresses` loopback addresses
// 127.0.2.1 onwards with `per_address` connections each. Every connection
// sends one byte of a request that never ends when it opens and then one
// byte a second. A connection the node closes is opened again, at the next
// second or at once, so the tool keeps its count.
class SlowFlood {
 public:
  enum class Reopen { kNextSecond, kAtOnce };

  SlowFlood(uint16_t port, int addresses, int per_address, Reopen reopen) : port_(port), reopen_(reopen) {
    for (int a = 0; a < addresses; ++a) {
      for (int i = 0; i < per_address; ++i) conns_.push_back(Conn{"127.0.2." + std::to_string(1 + a), -1, 0});
    }
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~SlowFlood() {
    thread_.request_stop();
    thread_ = {};
    for (auto& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
  }
  // Seconds the flood has run, and connections the node closed that were
  // opened again.
  int Seconds() const { return seconds_.load(); }
  int Reopened() const { return reopened_.load(); }

 private:
  struct Conn {
    std::string source;
    int fd;
    size_t sent;  // bytes of the request sent so far
  };

  void run(std::stop_token st) {
    std::mutex mu;
    std::condition_variable_any cv;
    auto second = std::chrono::steady_clock::now();
    while (!st.stop_requested()) {
      if (std::chrono::steady_clock::now() >= second) {
        for (auto& c : conns_) {
          if (c.fd < 0 || closed(c)) {
            open(c);
          } else {
            sendByte(c);
          }
        }
        seconds_.fetch_add(1);
        second += 1s;
      }
      if (reopen_ == Reopen::kAtOnce) {
        reopenClosed(second);
      } else {
        // The flood's own pace.
        std::unique_lock lock(mu);
        cv.wait_until(lock, st, second, [] { return false; });
      }
    }
  }

  // Waits for the node to close connections until `until` (at most a
  // moment, so that the flood notices its stop) and opens them again.
  void reopenClosed(std::chrono::steady_clock::time_point until) {
    std::vector<pollfd> fds;
    std::vector<Conn*> of;
    for (auto& c : conns_) {
      if (c.fd < 0) continue;
      fds.push_back({c.fd, POLLRDHUP, 0});
      of.push_back(&c);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const int wait = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 50));
    if (::poll(fds.data(), fds.size(), wait) <= 0) return;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0 && closed(*of[i])) open(*of[i]);
    }
  }

  // The node closed it: the end of the stream, or a reset.
  static bool closed(const Conn& c) {
    char probe = 0;
    const ssize_t r = ::recv(c.fd, &probe, 1, MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  void open(Conn& c) {
    if (c.fd >= 0) {
      ::close(c.fd);
      reopened_.fetch_add(1);
    }
    c.fd = idleFrom(c.source, port_);
    c.sent = 0;
    if (c.fd >= 0) sendByte(c);
  }

  static void sendByte(Conn& c) {
    static constexpr std::string_view kStart = "GET / HTTP/1.1\r\nHost: kp\r\nX-Slow: ";
    const char byte = c.sent < kStart.size() ? kStart[c.sent] : 'a';
    if (::send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++c.sent;
  }

  const uint16_t port_;
  const Reopen reopen_;
  std::vector<Conn> conns_;  // the flood thread's own
  std::atomic<int> seconds_{0};
  std::atomic<int> reopened_{0};
  std::jthread thread_;
};

// Bytes sent on `fd` that the other end's system has acknowledged, as the
// kernel counts them (glibc's tcp_info stops short of that field).
uint64_t ackedBytes(int fd) {
  struct Info {
    tcp_info known;
    uint64_t pacing_rate;
    uint64_t max_pacing_rate;
    uint64_t bytes_acked;
  } info{};
  static_assert(sizeof(tcp_info) == 104 && offsetof(Info, bytes_acked) == 120);
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || len < sizeof info) return 0;
  return info.bytes_acked;
}

// A browser's fetch of the pairing page from `source`, and how it ended.
struct PageFetch {
  std::string source;
  Answer answer;
  int error = 0;           // the system error that ended it (ECONNRESET: a reset)
  bool timed_out = false;  // the client's own limit ended it
  bool arrived = false;    // the node's system took the whole request
  std::chrono::milliseconds took{0};

  bool Page() const { return answer.status == 200 && answer.body.starts_with("<!doctype html>"); }
  // The node closed the connection, unanswered, before the request reached
  // it: the client stalled between making the connection and sending, and
  // meanwhile the flood pushed its connection out of the accept path, where
  // a connection that has sent nothing is an idle one. A browser sends its
  // request with the connection; such a fetch is made again.
  bool ClosedBeforeRequest() const { return !Page() && answer.status == 0 && error == 0 && !timed_out && !arrived; }
  std::string Ending() const {
    const std::string after = " after " + std::to_string(took.count()) + " ms";
    if (error == ECONNRESET) return "reset" + after;
    if (error != 0) return std::strerror(error) + after;
    if (timed_out) return "no answer within the client's limit" + after;
    return (answer.status != 0 ? "status " + std::to_string(answer.status) : "closed without an answer") + after;
  }
};

PageFetch fetchPage(uint16_t port, const std::string& source) {
  PageFetch f{source, {}, 0};
  const auto start = std::chrono::steady_clock::now();
  const std::string request = Get("/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n");
  RawClient c("127.0.0.1", port, source.c_str());
  if (!c.Ok() || !c.Send(request)) {
    f.error = errno;
  } else {
    f.answer = Split(c.ReadAll());
    f.error = c.ReadError();
    f.timed_out = c.TimedOut();
    // Whatever the node's system sent last (its answer, its close)
    // acknowledged what it had received by then.
    f.arrived = ackedBytes(c.Fd()) >= request.size();
  }
  f.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return f;
}

// While many addresses hold the peer port with requests that trickle in
// one byte a second, more connections from more addresses than it has room
// for, browsers on other computers get the pairing page every time, one
// fetch after another and several at once: none is reset or closed
// unanswered. The flood of the first row is the one a tester met; in the
// second every address holds one connection and comes back the moment it
// is closed, so that a browser's connection is often the oldest of the
// addresses holding the most by the time its task starts.
TEST(HostileAccept, BrowsersGetThePageDuringASlowFlood) {
  struct Flood {
    int addresses;
    int per_address;
    SlowFlood::Reopen reopen;
  };
  constexpr int kBrowsers = 3;
  // The browsers fetch for as long as the flood has run this many seconds,
  // and until they have made this many fetches in all, however slow the
  // machine.
  constexpr int kSeconds = 10;
  constexpr int kFetches = 24;
  // A safety limit on fetches made again (see PageFetch::ClosedBeforeRequest).
  constexpr int kMostAgain = 1000;
  int source = 0;  // browsers' addresses, new for every fetch: 127.0.10.1 onwards
  for (const Flood& shape :
       {Flood{100, 2, SlowFlood::Reopen::kNextSecond}, Flood{200, 1, SlowFlood::Reopen::kAtOnce}}) {
    SCOPED_TRACE(::testing::Message() << shape.addresses << " addresses with " << shape.per_address << " each");
    // The product's wait for a first byte, which the flood's one byte a
    // second always meets.
    TestNode b("b", "b000000000000000", [](settings::Options& o) { o.Timing.sniff = 10s; });
    ASSERT_TRUE(b.node) << b.error;
    const uint16_t port = static_cast<uint16_t>(b.node->Port());
    SlowFlood flood(port, shape.addresses, shape.per_address, shape.reopen);
    // The flood fills the accept path, and the node has begun closing some.
    ASSERT_TRUE(Eventually([&] {
      return b.node->Pair().Unfinished() == static_cast<size_t>(netx::kMaxIncoming) && flood.Reopened() > 0;
    }));

    std::mutex mu;
    std::vector<PageFetch> failed;  // Guarded by mu.
    int fetched = 0;                // Guarded by mu.
    int again = 0;                  // Guarded by mu.
    {
      std::vector<std::jthread> browsers;
      for (int i = 0; i < kBrowsers; ++i) {
        browsers.emplace_back([&] {
          for (;;) {
            std::string from;
            {
              std::lock_guard lock(mu);
              if ((flood.Seconds() >= kSeconds && fetched >= kFetches) || again >= kMostAgain) break;
              from = "127.0." + std::to_string(10 + source / 250 % 240) + "." + std::to_string(1 + source % 250);
              ++source;
            }
            PageFetch f = fetchPage(port, from);
            std::lock_guard lock(mu);
            if (f.ClosedBeforeRequest()) {
              ++again;
              continue;
            }
            ++fetched;
            if (!f.Page()) failed.push_back(std::move(f));
          }
        });
      }
    }
    EXPECT_GE(fetched, kFetches) << again << " fetches were closed before their request reached the node";
    std::string seen;
    for (size_t i = 0; i < failed.size() && i < 5; ++i)
      seen += "\n  from " + failed[i].source + ": " + failed[i].Ending();
    EXPECT_TRUE(failed.empty()) << failed.size() << " of " << fetched << " fetches got no page:" << seen;
  }
}

// A port that was free a moment ago.
uint16_t freePort() {
  auto probe = netx::Listener::Listen("127.0.0.1", 0);
  return probe ? probe->Port() : 0;
}

TEST(HostileWebPort, ABrowserGetsThePairingPageWhileOthersHoldEverySlot) {
  const uint16_t port = freePort();
  ASSERT_NE(port, 0);
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.WebPort = port; });
  ASSERT_TRUE(b.node) << b.error;
  ASSERT_EQ(b.node->Web().Port(), port);
  // One computer trickles requests that never end, and many others hold
  // idle connections: more in all than the port serves at once.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < netx::kMaxIncoming + 36; ++i) {
    held.push_back(std::make_unique<RawClient>("127.0.0.1", port, "127.0.0.2"));
    ASSERT_TRUE(held.back()->Ok());
    ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\nX-Slow: a"));
  }
  for (int a = 0; a < 40; ++a) {
    const std::string source = "127.0.1." + std::to_string(10 + a);
    for (int i = 0; i < 2; ++i) {
      held.push_back(std::make_unique<RawClient>("127.0.0.1", port, source.c_str()));
      ASSERT_TRUE(held.back()->Ok());
    }
  }
  // Every connection has been taken in and the port is full.
  ASSERT_TRUE(Eventually([&] { return b.node->Web().Serving(webport::WebPort::kWeb) >= netx::kMaxIncoming; }));

  // A browser on another computer still gets the pairing page.
  const Answer page = Split(Fetch(port, Get("/", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"), "127.0.0.3"));
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.body.starts_with("<!doctype html>")) << page.body.substr(0, 100);
  EXPECT_LE(b.node->Web().WebSlots(), static_cast<size_t>(netx::kMaxIncoming));
  held.clear();
  EXPECT_TRUE(Eventually([&] { return b.node->Web().WebSlots() == 0; }));
}

TEST(HostileNames, HugeNamesInHellosAreCutInTheConsoleAndTheLog) {
  term::testing::Reset();
  TempDir logs;
  const std::filesystem::path log = logs.Path() / "kestrelpass.log";
  term::Start(log);
  {
    base::FakeClock clock;
    Lines lines;
    TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
    ASSERT_TRUE(b.node) << b.error;
    const std::string huge(60000, 'x');
    // Nine strangers, two wrong codes each: within every per-address and
    // node-wide limit, so each one is printed.
    for (int a = 0; a < 9; ++a) {
      Relay from(b.node->Port(), ("127.0.0." + std::to_string(40 + a)).c_str());
      for (int i = 0; i < 2; ++i) {
        auto r = dialCode(from.Addr(), "0000", strangerIntro("f00000000000000" + std::to_string(a), huge));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().Is(netx::kErrBadCode)) << r.error().Text();
      }
    }
    const std::string warning = i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", base::PeerText(huge));
    ASSERT_TRUE(Eventually([&] { return lines.Count(warning) == 18; }));
    EXPECT_EQ(base::PeerText(huge), std::string(base::kPeerTextChars - 1, 'x') + "…");
    for (const auto& l : lines.All()) EXPECT_LT(l.size(), 1000u) << l.substr(0, 80);
  }
  term::Flush();
  std::error_code ec;
  const auto size = std::filesystem::file_size(log, ec);
  ASSERT_FALSE(ec);
  EXPECT_LT(size, 64u * 1024u);
  term::testing::Reset();
}

// Replies of a forged burst, each under its own id, all pointing at `addr`
// hosts 127.0.1.1 to 127.0.1.n at `port`.
std::vector<netx::Found> forged(int n, uint16_t port, const std::string& group, int64_t started,
                                const std::string& prefix) {
  std::vector<netx::Found> out;
  for (int i = 0; i < n; ++i) {
    netx::Found f;
    f.id = prefix + std::to_string(i);
    f.name = "forged-" + std::to_string(i);
    f.addr = "127.0.1." + std::to_string(1 + i % 250) + ":" + std::to_string(port);
    f.version = "2.0.1";
    f.proto = proto::Version;
    f.os = "linux";
    f.group = group;
    f.started = started;
    out.push_back(f);
  }
  return out;
}

// A TCP listener on every address that accepts and holds each connection
// until Release(), so a test sees how many dials run at once.
class Sink {
 public:
  Sink() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(lfd_, 256);
    socklen_t len = sizeof sa;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        if (released_) {
          ::close(fd);
          ++released_count_;
          continue;
        }
        held_.push_back(fd);
        most_ = std::max(most_, live());
      }
    });
  }
  ~Sink() {
    thread_ = {};
    Release();
    ::close(lfd_);
  }
  uint16_t Port() const { return port_; }
  // Connections held now whose dialler has not given up, and the most at once.
  int Live() {
    std::lock_guard lock(mu_);
    return live();
  }
  int Most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  int Accepted() {
    std::lock_guard lock(mu_);
    return static_cast<int>(held_.size()) + released_count_;
  }
  // Closes what is held; later connections close at once.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    released_count_ += static_cast<int>(held_.size());
    for (int fd : held_) ::close(fd);
    held_.clear();
  }

 private:
  // A dialler that gave up has shut its side: the sink sees that whether or
  // not the bytes it sent first (never read here) still wait in the socket.
  int live() {
    int n = 0;
    for (int fd : held_) {
      pollfd p{fd, POLLRDHUP, 0};
      n += ::poll(&p, 1, 0) == 0;
    }
    return n;
  }

  int lfd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<int> held_;   // Guarded by mu_.
  bool released_ = false;   // Guarded by mu_.
  int released_count_ = 0;  // Guarded by mu_.
  int most_ = 0;            // Guarded by mu_.
  std::jthread thread_;
};

TEST(HostileDiscovery, ForgedSameGroupRepliesDialThroughBoundedWorkers) {
  base::FakeClock clock;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    // The handshake's limit runs on the real clock; here the sink alone ends
    // the dials, however long a loaded machine takes for the sweeps.
    o.NetTiming.handshake = std::chrono::minutes(10);
  });
  ASSERT_TRUE(a.node) << a.error;
  Sink sink;
  const size_t fds_before = openFds(), threads_before = threads();

  // 12,000 forged replies of this node's own group, spread over sweeps.
  for (int sweep = 0; sweep < 12; ++sweep) {
    a.node->Dial().Discovered(forged(1000, sink.Port(), kGroup, a.node->Started(), "s" + std::to_string(sweep) + "-"));
    EXPECT_LE(a.node->Dial().QueuedDials(), dial::kMaxQueuedDials);
    EXPECT_LE(a.node->Dial().DialWorkers(), dial::kDialWorkers);
  }
  // The workers hold their dials in the sink: no more than there are workers.
  ASSERT_TRUE(Eventually([&] { return sink.Live() == dial::kDialWorkers; }));
  EXPECT_LE(sink.Most(), dial::kDialWorkers);
  EXPECT_LE(a.node->Dial().Seen().Size(), 256u);

  // The dials end; the queue drains and the workers end with it.
  sink.Release();
  ASSERT_TRUE(Eventually([&] { return a.node->Dial().DialWorkers() == 0; }, 60s));
  EXPECT_EQ(a.node->Dial().QueuedDials(), 0u);
  EXPECT_LE(sink.Accepted(), static_cast<int>(dial::kMaxQueuedDials) + dial::kDialWorkers * 12);
  // Descriptors and threads come back down (give or take the few that the
  // node's own timers hold now and then).
  constexpr size_t kSlack = 3;
  EXPECT_TRUE(Eventually([&] { return openFds() <= fds_before + kSlack && threads() <= threads_before + kSlack; }))
      << openFds() << " descriptors (" << fds_before << " before), " << threads() << " threads (" << threads_before
      << " before)";

  // An address that failed waits before discovery dials it again.
  std::vector<netx::Found> probe = forged(1, sink.Port(), kGroup, a.node->Started(), "probe-");
  probe[0].addr = "127.0.2.1:" + std::to_string(sink.Port());
  const int accepted = sink.Accepted();
  a.node->Dial().Discovered(probe);
  ASSERT_TRUE(Eventually([&] { return sink.Accepted() == accepted + 1 && a.node->Dial().DialWorkers() == 0; }));
  EXPECT_GT(a.node->Dial().AddressesOnHold(), 0u);
  a.node->Dial().Discovered(probe);
  EXPECT_EQ(a.node->Dial().QueuedDials(), 0u);
  EXPECT_EQ(a.node->Dial().DialWorkers(), 0);
  clock.Advance(dial::kDialRetry);
  a.node->Dial().Discovered(probe);
  ASSERT_TRUE(Eventually([&] { return sink.Accepted() == accepted + 2 && a.node->Dial().DialWorkers() == 0; }));

  // Once the storm has aged out, what it left is given back.
  clock.Advance(dial::kSeenTTL + dial::kProofRetry + 1s);
  a.node->Dial().Discovered({});
  EXPECT_EQ(a.node->Dial().Seen().Size(), 0u);
  EXPECT_EQ(a.node->Dial().AddressesOnHold(), 0u);
}

TEST(HostileDiscovery, ForgedRepliesOfOtherGroupsPrintFewHints) {
  base::FakeClock clock;
  Lines lines;
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(a.node) << a.error;
  // Started after this node: each would be hinted at, under its own id.
  const auto storm = forged(8000, 1, "ffffffffffffffff", a.node->Started() + 1, "o-");
  for (size_t i = 0; i < storm.size(); i += 500) {
    a.node->Dial().Discovered(std::vector<netx::Found>(storm.begin() + static_cast<std::ptrdiff_t>(i),
                                                       storm.begin() + static_cast<std::ptrdiff_t>(i + 500)));
  }
  std::set<std::string> hints;
  for (const auto& f : storm) {
    hints.insert(
        i18n::Tf("💡 같은 네트워크에서 '%s'을(를) 찾았습니다. '%s'에 이 PC의 연결 코드 [%s]를 입력하면 연결됩니다.",
                 f.name, f.name, a.node->Settings().TypedCode()));
  }
  auto shown = [&] {
    int n = 0;
    for (const auto& l : lines.All()) n += hints.contains(l);
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return shown() == dial::kMaxHints; }));
  // A minute later the next few may show, no more.
  clock.Advance(dial::kHintWindow);
  a.node->Dial().Discovered(storm);
  ASSERT_TRUE(Eventually([&] { return shown() == 2 * dial::kMaxHints; }));
  EXPECT_LE(a.node->Dial().Seen().Size(), 256u);

  // Started before this node: each is dialled to ask for its code, and
  // nothing listens there. Their failure lines share the same budget.
  clock.Advance(dial::kHintWindow);
  auto failures = [&] {
    int n = 0;
    for (const auto& l : lines.All()) n += l.starts_with("✖");
    return n;
  };
  a.node->Dial().Discovered(forged(300, 1, "ffffffffffffffff", a.node->Started() - 1, "older-"));
  ASSERT_TRUE(Eventually([&] { return a.node->Dial().DialWorkers() == 0; }, 60s));
  EXPECT_EQ(a.node->Dial().QueuedDials(), 0u);
  EXPECT_EQ(failures(), dial::kMaxHints);
  EXPECT_EQ(shown(), 2 * dial::kMaxHints);
}

TEST(HostileGuessing, ManyAddressesCloseCodePairingButNotGroupLinks) {
  base::FakeClock clock;
  Lines lines;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(b.node) << b.error;
  // Two wrong codes from each of ten addresses: no address is blocked, but
  // together they reach the node-wide bound.
  for (int a = 0; a < pairing::kMaxFailsNodeWide / 2; ++a) {
    Relay from(b.node->Port(), ("127.0.0." + std::to_string(60 + a)).c_str());
    for (int i = 0; i < 2; ++i) {
      auto r = dialCode(from.Addr(), "0000");
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(netx::kErrBadCode)) << r.error().Text();
    }
  }
  const std::string closed = closedLine();
  ASSERT_TRUE(lines.WaitFor(closed));
  EXPECT_TRUE(b.node->Pair().CodeLocked());

  // Now even the right code from a new address is answered "bad-code",
  // without being counted or shown.
  const std::string wrong = i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "stranger");
  ASSERT_TRUE(Eventually([&] { return lines.Count(wrong) == pairing::kMaxFailsNodeWide; }));
  const std::string code = pairCode(b);
  Relay fresh(b.node->Port(), "127.0.0.90");
  for (int i = 0; i < 4; ++i) {
    auto r = dialCode(fresh.Addr(), code);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(netx::kErrBadCode)) << r.error().Text();
  }
  EXPECT_FALSE(b.node->Pair().Blocked("127.0.0.90"));
  EXPECT_EQ(pairCode(b), code);

  // A computer of the group still links.
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node) << a.error;
  a.Dial(b);
  EXPECT_TRUE(Linked(a, b));

  // The user was told once.
  EXPECT_EQ(lines.Count(closed), 1);
  EXPECT_EQ(lines.Count(wrong), pairing::kMaxFailsNodeWide);

  // After a while codes are checked again.
  clock.Advance(pairing::kCodeLockFor);
  EXPECT_FALSE(b.node->Pair().CodeLocked());
  auto again = dialCode(fresh.Addr(), code, strangerIntro("f000000000000009", "late"));
  ASSERT_TRUE(again) << again.error().Text();
  again->conn->Close();
}

// A closed code does not close the next one: the user's new code is taken at
// once (guesses made against the old code do not count against it), and the
// console says how long the old one stays closed.
TEST(HostileGuessing, TheUsersNewCodeIsTakenWhileTheOldOneIsClosed) {
  base::FakeClock clock;
  Lines lines;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  ASSERT_TRUE(b.node) << b.error;
  closeByManyAddresses(b, lines);
  ASSERT_TRUE(b.node->Pair().CodeLocked());
  const std::string old_code = pairCode(b);
  clock.Advance(std::chrono::minutes(3));
  b.node->Terminal().Command({}, "code");
  EXPECT_TRUE(lines.WaitFor(i18n::Tf(
      "   지금 코드로는 %s 더 연결을 받지 않습니다. 새 코드를 만들려면 '코드 새로'를 입력하세요.", i18n::Minutes(7))));

  b.node->Terminal().Command({}, "code new");
  const std::string fresh = pairCode(b);
  ASSERT_NE(fresh, old_code);
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("새 연결 코드: %s", fresh)));
  EXPECT_FALSE(b.node->Pair().CodeLocked());
  Relay owner(b.node->Port(), "127.0.0.91");
  auto linked = dialCode(owner.Addr(), fresh, strangerIntro("f000000000000091", "owner"));
  ASSERT_TRUE(linked) << linked.error().Text();
  linked->conn->Close();
}

// Check and count are one step on every path: parallel wrong codes from one
// address, on the page, over the secured link or both at once, are compared
// exactly as often as the bound allows.
TEST(HostileGuessing, ParallelWrongCodesFromOneAddressAreComparedThreeTimes) {
  enum Path { kPage, kLink, kBoth };
  for (Path path : {kPage, kLink, kBoth}) {
    SCOPED_TRACE(path);
    Lines lines;
    TestNode b("b", "b000000000000000",
               [](settings::Options& o) { o.Timing.web_bad_code = std::chrono::milliseconds(0); });
    ASSERT_TRUE(b.node) << b.error;
    constexpr int kTries = 50;
    std::vector<std::jthread> tries;
    std::atomic<int> answered{0};
    for (int i = 0; i < kTries; ++i) {
      const bool page = path == kPage || (path == kBoth && i % 2 == 0);
      tries.emplace_back([&, page] {
        if (page) {
          const std::string body = R"({"code":"0000"})";
          (void)Fetch(static_cast<uint16_t>(b.node->Port()),
                      "POST /pair HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body);
        } else {
          (void)dialCode(b.Addr(), "0000");
        }
        answered.fetch_add(1);
      });
    }
    tries.clear();
    EXPECT_EQ(answered.load(), kTries);
    constexpr std::string_view kWrong = i18n::Key("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.");
    const int wrong = lines.Count(i18n::Tf(kWrong, "stranger")) +
                      lines.Count(i18n::Tf(kWrong, i18n::Tf("%s 웹 브라우저", "127.0.0.1")));
    EXPECT_EQ(wrong, pairing::kMaxFailsPerIP);
    EXPECT_TRUE(b.node->Pair().Blocked("127.0.0.1"));
  }
}

// Wrong codes from many addresses at once, on the page and over the secured
// link together, after three earlier ones that have aged out of the
// node-wide window: the codes the node makes meanwhile let no more than the
// bound through within the window, and the code closes.
TEST(HostileGuessing, WrongCodesFromBothRoadsAtOnceStayWithinTheNodeWideBound) {
  base::FakeClock clock;
  Lines lines;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) {
    o.Clock = &clock;
    o.Timing.web_bad_code = std::chrono::milliseconds(0);
  });
  ASSERT_TRUE(b.node) << b.error;
  const uint16_t port = static_cast<uint16_t>(b.node->Port());
  const auto post = [&](const char* source) {
    const std::string body = R"({"code":"0000"})";
    return Fetch(port,
                 "POST /pair HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n" + body,
                 source);
  };
  constexpr std::string_view kWrong = i18n::Key("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.");
  // Earlier in the run: three wrong codes, the code keeps them.
  for (const char* source : {"127.0.1.1", "127.0.1.2"}) (void)post(source);
  {
    Relay from(port, "127.0.1.3");
    ASSERT_FALSE(dialCode(from.Addr(), "0000", strangerIntro("f000000000000001", "early")));
  }
  ASSERT_TRUE(lines.WaitFor(i18n::Tf(kWrong, "early")));
  clock.Advance(pairing::kNodeFailWindow);

  // Waves of twenty, each from addresses of its own, until the code closes.
  std::vector<std::string> names;
  for (int wave = 0; wave < 10 && !b.node->Pair().CodeLocked(); ++wave) {
    std::vector<std::unique_ptr<Relay>> relays;
    std::vector<std::jthread> tries;
    for (int i = 0; i < 20; ++i) {
      const std::string source = "127.0." + std::to_string(2 + wave) + "." + std::to_string(1 + i);
      if (i % 2 == 0) {
        names.push_back(i18n::Tf("%s 웹 브라우저", source));
        tries.emplace_back([&post, source] { (void)post(source.c_str()); });
      } else {
        relays.push_back(std::make_unique<Relay>(port, source.c_str()));
        tries.emplace_back([addr = relays.back()->Addr()] {
          (void)dialCode(addr, "0000", strangerIntro("f000000000000002", "guesser"));
        });
      }
    }
    tries.clear();
  }
  EXPECT_TRUE(b.node->Pair().CodeLocked());
  int wrong = lines.Count(i18n::Tf(kWrong, "guesser"));
  for (const std::string& n : names) wrong += lines.Count(i18n::Tf(kWrong, n));
  EXPECT_LE(wrong, pairing::kMaxFailsNodeWide);
  EXPECT_GE(wrong, pairing::kMaxFailsNodeWide - pairing::kRotateAfter);
}

// A stranger linked to `b` by its code; the test writes its frames and
// reads nothing unless it says so.
struct RawPeer {
  std::unique_ptr<netx::Conn> conn;
  link::LinkRef link;  // b's side
};

RawPeer linkStranger(TestNode& b, const char* id = "f000000000000001") {
  RawPeer p;
  // The stranger's writes may wait long for a node that a busy machine
  // runs slowly.
  netx::Timing patient = FastNet();
  patient.write = 60s;
  auto dialed = dialCode(b.Addr(), pairCode(b), strangerIntro(id, "stranger"), patient);
  EXPECT_TRUE(dialed) << (dialed ? "" : dialed.error().Text());
  if (!dialed) return p;
  p.conn = std::move(dialed->conn);
  EXPECT_TRUE(Eventually([&] { return (p.link = b.node->Links().Find(id)) != nullptr; }));
  return p;
}

proto::Msg chunk(uint8_t type, uint8_t kind, uint32_t seq, size_t size, bool last = false) {
  proto::Msg m;
  m.type = type;
  m.kind = kind;
  m.seq = seq;
  m.last = last;
  m.data.assign(size, 'x');
  return m;
}

::testing::AssertionResult writeAll(netx::Conn& c, const std::vector<proto::Msg>& msgs) {
  for (size_t i = 0; i < msgs.size(); i += 64) {
    const size_t n = std::min<size_t>(64, msgs.size() - i);
    if (auto w = c.WriteMsgs(std::span<const proto::Msg>(msgs.data() + i, n)); !w) {
      return ::testing::AssertionFailure() << "write: " << w.error().Text();
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(HostileFrames, UnfinishedMessagesStayWithinTheirBoundAndLeaveNothingBehind) {
  TestNode b("b", "b000000000000000");
  ASSERT_TRUE(b.node) << b.error;
  RawPeer p = linkStranger(b);
  ASSERT_TRUE(p.link);
  const proto::HeldBytes& held = p.link->Held();
  proto::HeldBytes& in_all = b.node->Links().Held();
  constexpr size_t kPiece = 32768;
  size_t most = 0;
  // Waits until the link holds `want`, noting the most it held on the way.
  auto holds = [&](size_t want) {
    return Eventually([&] {
      most = std::max(most, held.Held());
      return held.Held() == want && in_all.Held() == want;
    });
  };

  // An offer's list without its end, just under the list limit: held whole.
  const size_t offer_pieces = static_cast<size_t>(proto::kMaxFileList) / kPiece - 1;
  std::vector<proto::Msg> frames;
  for (size_t i = 0; i < offer_pieces; ++i) frames.push_back(chunk(proto::TFile, proto::FileOffer, 9, kPiece));
  ASSERT_TRUE(writeAll(*p.conn, frames));
  ASSERT_TRUE(holds(offer_pieces * kPiece));

  // A batch header beside it is refused once the link's bound is reached,
  // well before its own limit, and gives its bytes back at once. A small
  // header of another batch after it tells that it has been seen.
  frames.clear();
  for (int i = 0; i < 64; ++i) frames.push_back(chunk(proto::TFile, proto::FileHead, 8, kPiece));
  frames.push_back(chunk(proto::TFile, proto::FileHead, 10, 1000));
  ASSERT_TRUE(writeAll(*p.conn, frames));
  ASSERT_TRUE(holds(offer_pieces * kPiece + 1000));

  // Clipboard chunks past the text limit are dropped as they come; a small
  // unfinished text after them is held.
  frames.clear();
  for (int i = 0; i < 96; ++i) frames.push_back(chunk(proto::TClip, proto::ClipText, 5, kPiece));
  frames.push_back(chunk(proto::TClip, proto::ClipText, 6, 500));
  ASSERT_TRUE(writeAll(*p.conn, frames));
  ASSERT_TRUE(holds(offer_pieces * kPiece + 1000 + 500));
  EXPECT_LE(most, link::kMaxHeldPerLink);
  EXPECT_FALSE(p.link->IsDone());

  // The link ends: everything it held is given back.
  p.conn->Close();
  EXPECT_TRUE(Eventually([&] { return p.link->IsDone() && in_all.Held() == 0; }));
  EXPECT_EQ(held.Held(), 0u);
}

// A peer that sends pings and never reads gets one pong waiting, not a
// queue full of them, however many pings it sends.
TEST(HostileFrames, PingsOfAPeerThatReadsNothingQueueOnePong) {
  Lines lines;
  TestNode b("b", "b000000000000000", [](settings::Options& o) {
    o.Timing.ping_every = 1h;   // only the stranger's pings
    o.NetTiming.write = 10min;  // the writer waits on the full socket
  });
  ASSERT_TRUE(b.node) << b.error;
  RawPeer p = linkStranger(b);
  ASSERT_TRUE(p.link);
  proto::Msg ping;
  ping.type = proto::TPing;
  std::vector<proto::Msg> pings(4096, ping);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(writeAll(*p.conn, pings));
  // A screen notice after them tells that every ping has been read.
  ASSERT_TRUE(p.conn->WriteMsgs(std::vector<proto::Msg>{link::ScreenMsg(geom::Desktop{geom::Rect{0, 0, 800, 600}})}));
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("'%s'의 모니터 구성이 변경되었습니다.", "stranger")));
  EXPECT_LE(p.link->OutputQueued(), 2u);
  EXPECT_FALSE(p.link->IsDone());
}

// A peer that keeps talking but reads nothing fills the link's queue with
// answers; the link is dropped once the queue stays full, long before the
// writer's own limit.
TEST(HostileFrames, ALinkWhoseQueueStaysFullIsDropped) {
  TestNode b("b", "b000000000000000", [](settings::Options& o) { o.NetTiming.write = 10min; });
  ASSERT_TRUE(b.node) << b.error;
  RawPeer p = linkStranger(b);
  ASSERT_TRUE(p.link);
  // Fetches of batches this node never offered: each is answered.
  std::vector<proto::Msg> fetches;
  for (uint32_t seq = 1; seq <= 4096; ++seq) fetches.push_back(chunk(proto::TFile, proto::FileFetch, seq, 0, true));
  proto::Msg ping;
  ping.type = proto::TPing;
  const auto until = std::chrono::steady_clock::now() + 60s;
  bool fetched = false;
  while (!p.link->IsDone() && std::chrono::steady_clock::now() < until) {
    // Fetches until the queue is full, then pings: the peer is never
    // silent, so only the full queue can end the link.
    if (!fetched || p.link->OutputQueued() < link::kOutQueue) {
      fetched = true;
      if (!writeAll(*p.conn, fetches)) break;
    } else if (!p.conn->WriteMsgs(std::span<const proto::Msg>(&ping, 1))) {
      break;
    }
    std::this_thread::sleep_for(20ms);  // paces the peer's writes; the loop ends on the link's end
  }
  EXPECT_TRUE(p.link->IsDone());
  EXPECT_LT(std::chrono::steady_clock::now(), until);
}

}  // namespace
}  // namespace app::testing
