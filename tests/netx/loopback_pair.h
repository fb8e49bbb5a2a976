// A connected pair of sockets over loopback, with the listener that made it,
// for the tests of the sockets on every system. Used by one test thread at a
// time; the sockets it returns belong to the caller.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "netx/socket.h"

namespace netx::testing {

struct LoopbackPair {
  Listener listener;
  Socket client;
  Socket server;
};

// Listens on a free loopback port, connects to it and accepts. A step that
// fails is a test failure, and the sockets after it stay closed.
inline LoopbackPair ConnectedPair() {
  using namespace std::chrono_literals;
  LoopbackPair p;
  auto l = Listener::Listen("127.0.0.1", 0);
  EXPECT_TRUE(l) << l.error().Text();
  if (!l) return p;
  p.listener = std::move(*l);
  auto c = Socket::Connect("127.0.0.1", std::to_string(p.listener.Port()), 5s, 30s);
  EXPECT_TRUE(c) << c.error().Text();
  if (!c) return p;
  p.client = std::move(*c);
  auto s = p.listener.Accept({}, 30s);
  EXPECT_TRUE(s) << s.error().Text();
  if (!s) return p;
  p.server = std::move(*s);
  return p;
}

}  // namespace netx::testing
