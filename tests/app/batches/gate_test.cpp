#include "app/batches/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/queue.h"

namespace app {
namespace {

using namespace std::chrono_literals;

struct Target {
  int calls = 0;
};

// A callback of the platform that comes after the owner closed the gate
// must not reach the owner, which may be gone by then.
TEST(Gate, ACallAfterCloseReachesNothing) {
  Target t;
  batches::Gate<Target> gate(&t);
  EXPECT_TRUE(gate.With([](Target& x) { ++x.calls; }));
  gate.Close();
  EXPECT_FALSE(gate.With([](Target& x) { ++x.calls; }));
  EXPECT_EQ(t.calls, 1);
  gate.Close();  // a second close is harmless
}

// Close waits for a caller already inside With: the owner may go right
// after Close returns.
TEST(Gate, CloseWaitsForACallerInside) {
  Target t;
  batches::Gate<Target> gate(&t);
  base::Queue<bool> inside(1), release(1);
  std::atomic<bool> finished{false};
  std::jthread caller([&] {
    gate.With([&](Target& x) {
      inside.TrySend(true);
      (void)release.Recv({});
      ++x.calls;
      finished.store(true);
    });
  });
  ASSERT_TRUE(inside.Recv({}));
  std::atomic<bool> closed{false};
  std::jthread closer([&] {
    gate.Close();
    closed.store(true);
  });
  // That Close still waits can only be seen by giving it time to return.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(closed.load()) << "Close returned while a caller was inside";
  release.TrySend(true);
  closer.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(t.calls, 1);
}

// A task that cannot start is told to the caller, never run.
TEST(Gate, SpawnOnAStoppedGroupFails) {
  base::TaskGroup tasks;
  std::atomic<int> ran{0};
  EXPECT_TRUE(batches::SpawnTask(tasks, "one", [&](std::stop_token) { ++ran; }));
  tasks.Stop();
  EXPECT_FALSE(batches::SpawnTask(tasks, "two", [&](std::stop_token) { ++ran; }));
  tasks.Join();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace app
