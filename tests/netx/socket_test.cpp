// Reading a socket within a deadline, over loopback on every system.
#include "netx/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "loopback_pair.h"
#include "netx/netx_errors.h"

namespace netx {
namespace {

using namespace std::chrono_literals;

using testing::ConnectedPair;
using testing::LoopbackPair;

void SendAll(Socket& s, std::string_view data) {
  while (!data.empty()) {
    ASSERT_TRUE(s.Wait(WaitFor::kWrite, std::chrono::steady_clock::now() + 5s).has_value());
    const Io io = s.Send(data);
    if (io.status == Io::kAgain) continue;
    ASSERT_EQ(io.status, Io::kDone);
    data.remove_prefix(io.n);
  }
}

TEST(RecvWithin, EndsWithBytesTheEndOrWhyItStopped) {
  struct Case {
    const char* name;
    // What the writing end does, on a thread of its own, while the reader
    // waits; `stop` is the reader's.
    std::function<void(Socket& writer, std::stop_source& stop)> act;
    base::Duration limit;
    std::string want_bytes;                     // when it ends with bytes
    const base::ErrorId* want_error = nullptr;  // when it ends with an error
  };
  const Case cases[] = {
      {"bytes already there", [](Socket& w, std::stop_source&) { SendAll(w, "hello"); }, 5s, "hello"},
      {"bytes that come during the wait",
       [](Socket& w, std::stop_source&) {
         std::this_thread::sleep_for(100ms);  // the reader waits first
         SendAll(w, "later");
       },
       5s, "later"},
      {"the peer closes", [](Socket& w, std::stop_source&) { w.Close(); }, 5s, ""},
      {"nothing comes in time", [](Socket&, std::stop_source&) {}, 150ms, "", &kErrTimeout},
      {"the reader is stopped",
       [](Socket&, std::stop_source& stop) {
         std::this_thread::sleep_for(50ms);  // the reader waits first
         stop.request_stop();
       },
       10s, "", &kErrCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair p = ConnectedPair();
    std::stop_source stop;
    std::thread writer([&] { c.act(p.client, stop); });
    char buf[64];
    const auto started = std::chrono::steady_clock::now();
    auto got = RecvWithin(p.server, buf, started + c.limit, stop.get_token());
    writer.join();
    if (c.want_error != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(*c.want_error)) << got.error().Text();
      // It waited for the whole limit, not less.
      if (c.want_error == &kErrTimeout) {
        EXPECT_GE(std::chrono::steady_clock::now() - started, c.limit);
      }
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(std::string(buf, *got), c.want_bytes);
  }
}

}  // namespace
}  // namespace netx
