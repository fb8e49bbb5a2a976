// A code typed without naming a computer, tried on real nodes that each live
// in a network namespace of their own on one bridge, found by real UDP
// broadcast. Needs root and the ip tool; skipped cleanly otherwise. The
// namespaces are always removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "app/harness.h"
#include "app/netns_node_linux.h"
#include "base/format.h"

namespace app::testing {
namespace {

bool runQuiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A bridge in a hub namespace and `n` namespaces, each joined to it by a
// veth pair, the i-th with the address 10.214.9.(i+1)/24.
class Lan {
 public:
  explicit Lan(int n) : n_(n), tag_(std::to_string(getpid())) {}
  ~Lan() {
    for (int i = 0; i < n_; ++i) runQuiet("ip netns del " + Ns(i));
    runQuiet("ip netns del " + hub());
  }
  bool Setup() {
    if (!runQuiet("ip netns add " + hub()) || !runQuiet("ip -n " + hub() + " link add br0 type bridge") ||
        !runQuiet("ip -n " + hub() + " link set br0 up")) {
      return false;
    }
    for (int i = 0; i < n_; ++i) {
      const std::string ns = Ns(i), inner = "ksi" + tag_ + "v" + std::to_string(i),
                        outer = "kso" + tag_ + "v" + std::to_string(i);
      if (!runQuiet("ip netns add " + ns) || !runQuiet("ip link add " + inner + " type veth peer name " + outer) ||
          !runQuiet("ip link set " + inner + " netns " + ns) || !runQuiet("ip link set " + outer + " netns " + hub()) ||
          !runQuiet("ip -n " + hub() + " link set " + outer + " master br0") ||
          !runQuiet("ip -n " + hub() + " link set " + outer + " up") ||
          !runQuiet("ip -n " + ns + " addr add " + Addr(i) + "/24 dev " + inner) ||
          !runQuiet("ip -n " + ns + " link set " + inner + " up") || !runQuiet("ip -n " + ns + " link set lo up")) {
        return false;
      }
    }
    return true;
  }
  std::string Ns(int i) const { return "kpsc" + tag_ + "n" + std::to_string(i); }
  static std::string Addr(int i) { return "10.214.9." + std::to_string(i + 1); }

 private:
  std::string hub() const { return "kpsc" + tag_ + "hub"; }
  int n_;
  std::string tag_;
};

// Starts a window-mode node from a thread that entered the namespace, so
// that every socket and task of the node is made there.
// Runs `fn` on a thread that entered the namespace `ns`: the threads it
// starts, and so their sockets, are made there too. False when it could not
// enter it.
bool inNamespace(const std::string& ns, const std::function<void()>& fn) {
  bool in = false;
  std::thread t([&] {
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    in = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (in) fn();
  });
  t.join();
  return in;
}

// Each has a group and a code of its own from the start.
std::unique_ptr<TestNode> scanNodeIn(const std::string& ns, std::string name, std::string id, std::string group,
                                     std::string code) {
  return NodeInNamespace(ns, std::move(name), std::move(id), [&](settings::Options& o) {
    (void)o.Config->Update([&](config::Config& c) {
      c.group_id = group;
      c.group_key = std::string(64, group.back());
      c.pair_code = code;
    });
    o.ListenHost = "";
    o.ListenPort = 24850;
    o.DiscoveryPort = 24851;
    o.GUI = true;
    o.Timing.discover_every = 300ms;
    // The nodes answer wrong codes as an installed node does, after the
    // usual pause, so the scan's rounds are those a user waits for.
    o.NetTiming.bad_code_delay = 1s;
  });
}

// Eight computers of groups of their own. The code of the last one by name,
// and that of the last one seen (started after the scanning computer saw the
// others), each reach their computer: a scan tries every computer seen.
TEST(NetnsNodes, ACodeReachesTheLastComputerByNameAndTheLastSeen) {
  if (geteuid() != 0 || !runQuiet("ip -V")) GTEST_SKIP() << "needs root and the ip tool to make network namespaces";
  constexpr int kOthers = 8;
  Lan lan(kOthers + 1);
  if (!lan.Setup()) GTEST_SKIP() << "could not make network namespaces on a bridge here";
  auto scanner = scanNodeIn(lan.Ns(0), "scanner", "0000000000000000", "5555555555555555", "5555");
  ASSERT_TRUE(scanner && scanner->node) << (scanner ? scanner->error : "no node");
  std::vector<std::unique_ptr<TestNode>> others;
  // Named so that the one started last sorts in the middle.
  const std::vector<std::string> names = {"Alder", "Birch", "Cedar", "Elm", "Fir", "Gum", "Hazel", "Dogwood"};
  auto start = [&](int i) {
    others.push_back(scanNodeIn(lan.Ns(i + 1), names[i], base::Sprintf("%016d", i + 1), base::Sprintf("%016d", 100 + i),
                                base::Sprintf("%04d", 1000 + i * 111)));
    ASSERT_TRUE(others.back() && others.back()->node) << (others.back() ? others.back()->error : "no node");
  };
  auto seen = [&](int n) {
    return Eventually(
        [&] {
          for (int i = 0; i < n; ++i) {
            if (!scanner->node->Dial().Seen().Find(others[static_cast<size_t>(i)]->node->ID())) return false;
          }
          return true;
        },
        20s);
  };
  for (int i = 0; i + 1 < kOthers; ++i) start(i);
  ASSERT_TRUE(seen(kOthers - 1));
  start(kOthers - 1);
  ASSERT_TRUE(seen(kOthers));

  for (int i : {kOthers - 1, kOthers - 2}) {  // the last seen, then the last by name
    TestNode& want = *others[static_cast<size_t>(i)];
    SCOPED_TRACE(want.Name());
    const auto began = std::chrono::steady_clock::now();
    // Typed on the scanning computer: its dials start from its namespace.
    base::Result<void> typed = base::Fail(base::Error("not typed"));
    ASSERT_TRUE(inNamespace(lan.Ns(0), [&] {
      typed = scanner->node->Pair().ConnectWithCode({}, base::Sprintf("%04d", 1000 + i * 111), "");
    }));
    ASSERT_TRUE(typed) << typed.error().Text();
    ASSERT_TRUE(Eventually([&] { return scanner->node->Links().Has(want.node->ID()); }, 30s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    std::printf("code of %s reached it in %lld ms\n", want.Name().c_str(), static_cast<long long>(took.count()));
    ASSERT_TRUE(Linked(*scanner, want));
  }
  for (auto& o : others) o->Stop();
  scanner->Stop();
}

}  // namespace
}  // namespace app::testing
