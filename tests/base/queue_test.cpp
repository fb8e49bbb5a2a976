#include "base/queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>

namespace base {
namespace {

using std::chrono::steady_clock;

TEST(Queue, CapacityAndOrder) {
  Queue<int> q(2);
  EXPECT_EQ(q.Cap(), 2u);
  EXPECT_TRUE(q.TrySend(1));
  EXPECT_TRUE(q.TrySend(2));
  EXPECT_FALSE(q.TrySend(3));  // Full: refused at once.
  EXPECT_EQ(q.Len(), 2u);
  EXPECT_EQ(q.TryRecv(), 1);
  EXPECT_TRUE(q.TrySend(3));
  EXPECT_EQ(q.TryRecv(), 2);
  EXPECT_EQ(q.TryRecv(), 3);
  EXPECT_EQ(q.TryRecv(), std::nullopt);
}

TEST(Queue, RefusedSendKeepsTheValue) {
  Queue<std::unique_ptr<std::string>> q(1);
  EXPECT_TRUE(q.TrySend(std::make_unique<std::string>("a")));
  auto b = std::make_unique<std::string>("b");
  EXPECT_FALSE(q.TrySend(std::move(b)));
  ASSERT_NE(b, nullptr);  // NOLINT(bugprone-use-after-move): a refused send leaves it.
  EXPECT_EQ(*b, "b");
  q.Close();
  EXPECT_TRUE(q.Closed());
  Queue<std::string> s(1);
  s.Close();
  std::string c = "c";
  EXPECT_FALSE(s.TrySend(std::move(c)));
  EXPECT_EQ(c, "c");  // NOLINT(bugprone-use-after-move)
}

TEST(Queue, CloseFailsSendersAndDrainsReceivers) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TrySend(1));
  std::stop_source never;
  // The sender finds the queue full and waits; Close releases it whether it
  // is already waiting or not.
  std::jthread sender([&] { EXPECT_FALSE(q.Send(2, never.get_token())); });
  q.Close();
  sender.join();
  q.Close();                                // Idempotent.
  EXPECT_EQ(q.Recv(never.get_token()), 1);  // What is left is still delivered.
  EXPECT_EQ(q.Recv(never.get_token()), std::nullopt);
  EXPECT_FALSE(q.TrySend(3));
}

TEST(Queue, CloseWakesBlockedReceiver) {
  Queue<int> q(4);
  std::optional<int> got = 0;
  std::jthread receiver([&] { got = q.Recv(std::stop_token()); });
  q.Close();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(Queue, SendWaitsForRoom) {
  Queue<int> q(1);
  ASSERT_TRUE(q.TrySend(1));
  std::jthread sender([&](std::stop_token st) { EXPECT_TRUE(q.Send(2, st)); });
  EXPECT_EQ(q.Recv(std::stop_token()), 1);
  EXPECT_EQ(q.Recv(std::stop_token()), 2);  // Arrives once there was room.
}

TEST(Queue, RecvDeadline) {
  Queue<int> q(1);
  // A deadline already past returns at once, with an item if there is one.
  EXPECT_EQ(q.Recv(std::stop_token(), steady_clock::now() - std::chrono::seconds(1)), std::nullopt);
  ASSERT_TRUE(q.TrySend(5));
  EXPECT_EQ(q.Recv(std::stop_token(), steady_clock::now() - std::chrono::seconds(1)), 5);
  // A near deadline on an empty queue ends the wait empty-handed.
  EXPECT_EQ(q.Recv(std::stop_token(), steady_clock::now() + std::chrono::milliseconds(5)), std::nullopt);
}

TEST(Queue, StopTokenCancels) {
  Queue<int> full(1);
  ASSERT_TRUE(full.TrySend(0));
  Queue<int> empty(1);
  Notifier note;
  std::stop_source stop;
  bool send_ok = true, wait_ok = true;
  std::optional<int> got = 0;
  std::jthread a([&] { send_ok = full.Send(1, stop.get_token()); });
  std::jthread b([&] { got = empty.Recv(stop.get_token()); });
  std::jthread c([&] { wait_ok = note.Wait(note.Generation(), stop.get_token()); });
  stop.request_stop();
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(send_ok);
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(wait_ok);
  EXPECT_EQ(full.Len(), 1u);
  // With room, a send goes through even after cancellation.
  EXPECT_TRUE(empty.Send(7, stop.get_token()));
}

TEST(Queue, NotifierWaitsOnSeveralQueues) {
  auto note = std::make_shared<Notifier>();
  Queue<int> out(4, note);
  Queue<std::string> clip(2, note);
  std::multiset<int> numbers;
  std::multiset<std::string> texts;
  std::stop_source stop;
  // The writer's loop: take from either queue, sleep on the notifier when both
  // are empty, end when both are closed and drained.
  std::jthread writer([&] {
    for (;;) {
      const uint64_t seen = note->Generation();
      bool took = false;
      if (auto n = out.TryRecv()) {
        numbers.insert(*n);
        took = true;
      }
      if (auto t = clip.TryRecv()) {
        texts.insert(*t);
        took = true;
      }
      if (took) continue;
      if (out.Closed() && clip.Closed() && out.Len() == 0 && clip.Len() == 0) return;
      if (!note->Wait(seen, stop.get_token())) return;
    }
  });
  std::stop_source never;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(out.Send(i, never.get_token()));
    if (i % 10 == 0) {
      ASSERT_TRUE(clip.Send("t" + std::to_string(i), never.get_token()));
    }
  }
  out.Close();
  clip.Close();
  writer.join();
  EXPECT_EQ(numbers.size(), 200u);
  EXPECT_EQ(texts.size(), 20u);
  EXPECT_EQ(*numbers.rbegin(), 199);
}

TEST(Notifier, DeadlineAndChange) {
  Notifier note;
  const uint64_t seen = note.Generation();
  EXPECT_FALSE(note.Wait(seen, std::stop_token(), steady_clock::now()));
  note.Notify();
  EXPECT_NE(note.Generation(), seen);
  EXPECT_TRUE(note.Wait(seen, std::stop_token()));  // Already moved: no wait.
}

}  // namespace
}  // namespace base
