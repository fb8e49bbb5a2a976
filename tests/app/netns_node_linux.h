// A test node that lives in a network namespace: it is started on a thread
// that entered the namespace, so every socket and task of the node is made
// from there.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/harness.h"

namespace app::testing {

// A bridge in a hub namespace and `n` namespaces, each joined to it by a
// veth pair, the i-th with the address 10.<net>.(i+1)/24. `net` keeps the
// LANs of different tests apart ("214.7"). The namespaces are removed with
// it.
class NetnsLan {
 public:
  NetnsLan(int n, std::string net) : n_(n), net_(std::move(net)), tag_(std::to_string(getpid())) {}
  ~NetnsLan() {
    for (int i = 0; i < n_; ++i) quiet("ip netns del " + Ns(i));
    quiet("ip netns del " + hub());
  }
  NetnsLan(const NetnsLan&) = delete;
  NetnsLan& operator=(const NetnsLan&) = delete;
  // False when the namespaces cannot be made here (no root, no ip tool).
  bool Setup() {
    if (!quiet("ip netns add " + hub()) || !quiet("ip -n " + hub() + " link add br0 type bridge") ||
        !quiet("ip -n " + hub() + " link set br0 up")) {
      return false;
    }
    for (int i = 0; i < n_; ++i) {
      const std::string ns = Ns(i), inner = "kni" + tag_ + "v" + std::to_string(i),
                        outer = "kno" + tag_ + "v" + std::to_string(i);
      if (!quiet("ip netns add " + ns) || !quiet("ip link add " + inner + " type veth peer name " + outer) ||
          !quiet("ip link set " + inner + " netns " + ns) || !quiet("ip link set " + outer + " netns " + hub()) ||
          !quiet("ip -n " + hub() + " link set " + outer + " master br0") ||
          !quiet("ip -n " + hub() + " link set " + outer + " up") ||
          !quiet("ip -n " + ns + " addr add " + Addr(i) + "/24 brd + dev " + inner) ||
          !quiet("ip -n " + ns + " link set " + inner + " up") || !quiet("ip -n " + ns + " link set lo up")) {
        return false;
      }
    }
    return true;
  }
  std::string Ns(int i) const { return "kpln" + tag_ + "n" + std::to_string(i); }
  std::string Addr(int i) const { return "10." + net_ + "." + std::to_string(i + 1); }

 private:
  static bool quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
  std::string hub() const { return "kpln" + tag_ + "hub"; }
  int n_;
  std::string net_;
  std::string tag_;
};

// Runs `fn` on a thread that entered the namespace `ns`: the threads it
// starts, and so their sockets, are made there too. False when it could not
// enter it.
inline bool InNamespace(const std::string& ns, const std::function<void()>& fn) {
  bool in = false;
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    in = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (in) fn();
  });
  t.join();
  return in;
}

// Null when the namespace cannot be entered.
inline std::unique_ptr<TestNode> NodeInNamespace(const std::string& ns, std::string name, std::string id,
                                                 const std::function<void(settings::Options&)>& tweak) {
  std::unique_ptr<TestNode> out;
  std::thread t([&] {
    const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool in = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (!in) return;
    out = std::make_unique<TestNode>(std::move(name), std::move(id), tweak);
  });
  t.join();
  return out;
}

}  // namespace app::testing
