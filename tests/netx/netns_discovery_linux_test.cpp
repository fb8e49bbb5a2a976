// Real broadcast between two network namespaces joined by a veth pair, and
// a namespace with nothing but loopback. Needs root and the ip tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "fakes/eventually.h"
#include "fakes/netns_linux.h"
#include "netx/discovery.h"

namespace netx {
namespace {

using namespace std::chrono_literals;

bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Named namespaces that are deleted (with their veth ends) at scope end.
class Namespaces {
 public:
  Namespaces() {
    const std::string id = std::to_string(getpid());
    a_ = "kpnx" + id + "a";
    b_ = "kpnx" + id + "b";
    c_ = "kpnx" + id + "c";
  }
  ~Namespaces() {
    for (const std::string& n : {a_, b_, c_}) Run("ip netns del " + n);
  }
  // "" when made, else why not.
  std::string Setup() {
    const std::string va = "kpv" + std::to_string(getpid()) + "a", vb = "kpv" + std::to_string(getpid()) + "b";
    return testing_netns::RunAll(
        {"ip netns add " + a_, "ip netns add " + b_, "ip netns add " + c_,
         "ip link add " + va + " type veth peer name " + vb, "ip link set " + va + " netns " + a_,
         "ip link set " + vb + " netns " + b_, "ip -n " + a_ + " addr add 10.213.7.1/24 dev " + va,
         "ip -n " + b_ + " addr add 10.213.7.2/24 dev " + vb, "ip -n " + a_ + " link set " + va + " up",
         "ip -n " + b_ + " link set " + vb + " up", "ip -n " + a_ + " link set lo up",
         "ip -n " + b_ + " link set lo up", "ip -n " + c_ + " link set lo up"});
  }
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  const std::string& C() const { return c_; }

 private:
  std::string a_, b_, c_;
};

// Moves the calling thread into a named network namespace.
bool Enter(const std::string& ns) {
  int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

bool Usable() { return geteuid() == 0 && Run("ip -V"); }

TEST(NetnsDiscovery, BroadcastReachesTheOtherNamespace) {
  if (!Usable()) GTEST_SKIP() << "needs root and the ip tool to make network namespaces";
  Namespaces ns;
  if (const std::string why = ns.Setup(); !why.empty()) GTEST_SKIP() << "could not make network namespaces: " << why;

  std::promise<bool> ready;
  std::stop_source stop;
  std::thread responder([&] {
    if (!Enter(ns.A())) {
      ready.set_value(false);
      return;
    }
    auto sock = UdpSocket::Open(DiscoveryPort);
    ready.set_value(sock.has_value());
    if (!sock) return;
    Announce me;
    me.id = "aaaaaaaaaaaaaaaa";
    me.name = "left";
    me.port = 24850;
    static_cast<void>(ServeDiscoveryOn(stop.get_token(), std::move(*sock), [me] { return me; }));
  });
  ASSERT_TRUE(ready.get_future().get());

  std::vector<Found> found;
  std::vector<Udp4Addr> targets;
  std::thread sweeper([&] {
    if (!Enter(ns.B())) return;
    targets = broadcastTargets(DiscoveryPort);
    found = Discover({}, DiscoveryPort, testing_wait::Scaled(1200ms));  // a loaded machine answers late
  });
  sweeper.join();
  stop.request_stop();
  responder.join();

  std::vector<std::string> shown;
  for (const Udp4Addr& t : targets) shown.push_back(t.String());
  EXPECT_EQ(shown, (std::vector<std::string>{"255.255.255.255:24851", "10.213.7.255:24851"}));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "left");
  EXPECT_EQ(found[0].addr, "10.213.7.1:24850");
}

TEST(NetnsDiscovery, LoopbackOnlyComputer) {
  if (!Usable()) GTEST_SKIP() << "needs root and the ip tool to make network namespaces";
  Namespaces ns;
  if (const std::string why = ns.Setup(); !why.empty()) GTEST_SKIP() << "could not make network namespaces: " << why;
  std::vector<Udp4Addr> targets;
  std::string primary;
  std::vector<std::string> local;
  std::vector<Found> found;
  std::thread t([&] {
    if (!Enter(ns.C())) return;
    targets = broadcastTargets(DiscoveryPort);
    primary = PrimaryIPv4();
    local = LocalIPv4s();
    found = Discover({}, DiscoveryPort, 150ms);
  });
  t.join();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].String(), "255.255.255.255:24851");
  EXPECT_EQ(primary, "127.0.0.1");
  EXPECT_TRUE(local.empty());
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace netx
