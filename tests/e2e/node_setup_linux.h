// What the end-to-end tests share to run nodes: a network namespace of the
// test's own, free ports in it, and the settings file of a node that knows
// one other node as a saved peer of the same group.
#pragma once

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace e2e {

// Moves this process, and so everything it starts, into a network namespace
// of its own with only the loopback interface up: the nodes bind the fixed
// discovery and web ports without touching the machine's. False when it
// cannot be done (no privilege).
inline bool ConfineNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = false;
  if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(s);
  return ok;
}

// A TCP port on 127.0.0.1 that was free a moment ago (the namespace is ours
// alone, so nothing else takes it in between).
inline int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// Polls `cond` until it holds or `limit` passes; for states the test can
// only look at (another process's pointer), never for a fixed wait.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

// One computer of a pair: its settings and the other one as a saved peer of
// the same group, placed on `side`.
struct NodeSetup {
  std::string id, name;
  int port = 0;
  std::string peer_id, peer_name;
  int peer_port = 0;
  std::string side;
};

inline constexpr const char* kGroupId = "5e5e5e5e00c0ffee";
inline constexpr const char* kGroupKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
// One time for both places, so that neither node's view is newer.
inline constexpr const char* kPlaceTime = "1765000000000000000";

inline std::string Settings(const NodeSetup& n) {
  std::ostringstream s;
  s << "{\n"
    << "  \"id\": \"" << n.id << "\",\n"
    << "  \"name\": \"" << n.name << "\",\n"
    << "  \"port\": " << n.port << ",\n"
    << "  \"group_id\": \"" << kGroupId << "\",\n"
    << "  \"group_key\": \"" << kGroupKey << "\",\n"
    << "  \"auto_update\": false,\n"
    << "  \"layout\": {\"" << n.peer_name << "\": \"" << n.side << "\"},\n"
    << "  \"layout_time\": {\"" << n.peer_name << "\": " << kPlaceTime << "},\n"
    << "  \"layout_set\": {\"" << n.peer_name << "\": true},\n"
    << "  \"peers\": {\"" << n.peer_id << "\": {\"name\": \"" << n.peer_name
    << "\", \"addr\": \"127.0.0.1:" << n.peer_port << "\"}}\n"
    << "}\n";
  return s.str();
}

}  // namespace e2e
