#include "platform/dry/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

namespace platform {
namespace {

TEST(DryCapture, RunWaitsForTheStopAndDeliversNothing) {
  struct Handler : input::Handler {
    std::atomic<int> calls = 0;
    bool OnMouseMove(int32_t, int32_t) override { return ++calls, false; }
    bool OnMouseButton(input::Button, bool) override { return ++calls, false; }
    bool OnWheel(int32_t, int32_t) override { return ++calls, false; }
    bool OnKey(const input::Key&, bool) override { return ++calls, false; }
    void ReturnHome() override { ++calls; }
  } handler;
  DryCapture capture;
  std::stop_source stop;
  std::atomic<bool> returned{false};
  std::thread t([&] {
    EXPECT_TRUE(capture.Run(handler, stop.get_token()));
    returned = true;
  });
  // Every request is taken while the run waits, and none reaches the handler.
  capture.SetHotkey(1, 0x70045);
  capture.SetEdgeSource([] { return std::vector<geom::Segment>{}; });
  capture.Grab(10, 10);
  capture.Warp(0, 0);
  capture.Release();
  EXPECT_FALSE(returned.load());
  stop.request_stop();
  t.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(handler.calls.load(), 0);

  // A stop that fired before the run ends it at once; the run can be made
  // again, as the node's hook runner does after a restart.
  EXPECT_TRUE(capture.Run(handler, stop.get_token()));
}

}  // namespace
}  // namespace platform
