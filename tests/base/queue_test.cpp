#include "base/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/alloc_counter.h"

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

// Counts live copies, so that a test can see every item destroyed once.
struct Counted {
  explicit Counted(int v, std::atomic<int>& live) : value(v), live_(&live) { ++*live_; }
  Counted(Counted&& o) noexcept : value(o.value), live_(o.live_) { ++*live_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --*live_; }
  int value;
  std::atomic<int>* live_;
};

TEST(Queue, RingWrapsAroundInOrder) {
  std::atomic<int> live = 0;
  {
    Queue<Counted> q(3);
    int next_in = 0, next_out = 0;
    // Two in, one out, so the ring fills up, then wraps while full and empty.
    for (int round = 0; round < 50; ++round) {
      for (int k = 0; k < 2; ++k) {
        if (q.TrySend(Counted(next_in, live))) ++next_in;
      }
      auto got = q.TryRecv();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->value, next_out++);
      EXPECT_LE(q.Len(), 3u);
    }
    while (auto got = q.TryRecv()) EXPECT_EQ(got->value, next_out++);
    EXPECT_EQ(next_out, next_in);
    EXPECT_EQ(live, 0);
    // Items still queued when the queue goes are destroyed with it.
    ASSERT_TRUE(q.TrySend(Counted(1, live)));
    ASSERT_TRUE(q.TrySend(Counted(2, live)));
    EXPECT_EQ(live, 2);
  }
  EXPECT_EQ(live, 0);
}

TEST(Queue, ZeroCapacityOnlyCloses) {
  Queue<int> q(0);
  EXPECT_EQ(q.Cap(), 0u);
  EXPECT_FALSE(q.TrySend(1));
  EXPECT_EQ(q.TryRecv(), std::nullopt);
  std::optional<int> got = 0;
  bool sent = true;
  std::jthread receiver([&] { got = q.Recv(std::stop_token()); });
  std::jthread sender([&] { sent = q.Send(2, std::stop_token()); });
  q.Close();
  receiver.join();
  sender.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(sent);
}

TEST(Queue, HandOffUsesNoHeap) {
  auto note = std::make_shared<Notifier>();
  Queue<int> q(4, note);
  std::stop_source never;
  const long before = fakes::Allocations();
  int sum = 0;
  for (int i = 0; i < 100; ++i) {
    // Fill, overfill, drain: every edge of the ring and of the notifier.
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(q.TrySend(k));
    EXPECT_TRUE(q.Send(3, never.get_token()));
    EXPECT_FALSE(q.TrySend(4));
    sum += *q.Recv(never.get_token(), steady_clock::now() + std::chrono::seconds(5));
    while (auto v = q.TryRecv()) sum += *v;
  }
  EXPECT_EQ(fakes::Allocations(), before);
  EXPECT_EQ(sum, 600);
}

TEST(Queue, NotifierHearsEmptyFullAndClose) {
  auto note = std::make_shared<Notifier>();
  Queue<int> q(2, note);
  uint64_t seen = note->Generation();
  ASSERT_TRUE(q.TrySend(1));  // Empty to non-empty: a receiver may wait.
  EXPECT_NE(note->Generation(), seen);
  ASSERT_TRUE(q.TrySend(2));
  seen = note->Generation();
  EXPECT_FALSE(q.TrySend(3));
  ASSERT_EQ(q.TryRecv(), 1);  // Full to not full: a sender may wait.
  EXPECT_NE(note->Generation(), seen);
  seen = note->Generation();
  q.Close();
  EXPECT_NE(note->Generation(), seen);
}

// A sender that waits for room on the notifier, as the console output does,
// is woken by every receive that makes room.
TEST(Queue, NotifierWakesSenderWaitingForRoom) {
  auto note = std::make_shared<Notifier>();
  Queue<int> q(1, note);
  constexpr int kCount = 2000;
  std::jthread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      for (;;) {
        const uint64_t seen = note->Generation();
        if (q.TrySend(i)) break;
        ASSERT_TRUE(note->Wait(seen, std::stop_token(), steady_clock::now() + std::chrono::seconds(30)));
      }
    }
  });
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(q.Recv(std::stop_token(), steady_clock::now() + std::chrono::seconds(30)), i);
}

// Each item wakes one waiting receiver and each free slot one waiting sender:
// none of several waiters may be left asleep beside an item or a free slot.
TEST(Queue, EveryWaiterIsServed) {
  constexpr int kWaiters = 6;
  const auto limit = steady_clock::now() + std::chrono::seconds(30);
  Queue<int> q(kWaiters);
  std::atomic<int> received = 0;
  {
    std::vector<std::jthread> receivers;
    for (int i = 0; i < kWaiters; ++i) {
      receivers.emplace_back([&] {
        if (q.Recv(std::stop_token(), limit)) ++received;
      });
    }
    for (int i = 0; i < kWaiters; ++i) {
      std::this_thread::yield();
      ASSERT_TRUE(q.TrySend(i));
    }
  }
  EXPECT_EQ(received, kWaiters);
  EXPECT_EQ(q.Len(), 0u);

  for (int i = 0; i < kWaiters; ++i) ASSERT_TRUE(q.TrySend(i));
  std::atomic<int> sent = 0;
  {
    std::vector<std::jthread> senders;
    for (int i = 0; i < kWaiters; ++i) {
      senders.emplace_back([&] {
        if (q.Send(7, std::stop_token())) ++sent;
      });
    }
    for (int i = 0; i < kWaiters; ++i) {
      std::this_thread::yield();
      ASSERT_TRUE(q.Recv(std::stop_token(), limit).has_value());
    }
  }
  EXPECT_EQ(sent, kWaiters);
  EXPECT_EQ(q.Len(), static_cast<size_t>(kWaiters));
}

// Quiet sends tell nobody until Wake, which tells once; a receiver that
// looks by itself still finds them, in order.
TEST(Queue, QuietSendsWaitForWake) {
  auto note = std::make_shared<Notifier>();
  Queue<int> q(3, note);
  uint64_t seen = note->Generation();
  ASSERT_TRUE(q.TrySendQuiet(1));
  ASSERT_TRUE(q.TrySendQuiet(2));
  EXPECT_EQ(note->Generation(), seen);
  EXPECT_EQ(q.Len(), 2u);
  q.Wake();
  EXPECT_NE(note->Generation(), seen);
  seen = note->Generation();
  q.Wake();  // Nothing new since.
  EXPECT_EQ(note->Generation(), seen);
  ASSERT_TRUE(q.TrySendQuiet(3));
  int four = 4;
  EXPECT_FALSE(q.TrySendQuiet(std::move(four)));  // Full: refused, kept.
  EXPECT_EQ(four, 4);                             // NOLINT(bugprone-use-after-move)
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(q.TryRecv(), i);
  seen = note->Generation();
  q.Wake();  // Taken meanwhile: nobody is told of an empty queue.
  EXPECT_EQ(note->Generation(), seen);

  // A receiver asleep on the queue gets a run of quiet sends at the Wake.
  const auto limit = steady_clock::now() + std::chrono::seconds(30);
  std::vector<int> got;
  std::jthread receiver([&] {
    for (int i = 0; i < 3; ++i) {
      if (auto v = q.Recv(std::stop_token(), limit)) got.push_back(*v);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the receiver falls asleep first
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(q.TrySendQuiet(int{i}));
  q.Wake();
  receiver.join();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_LT(steady_clock::now(), limit);
}

// Senders waiting on a full queue with a room mark all go on once a receiver
// that takes everything has brought it down to the mark: none is left
// asleep, nothing is lost or reordered per sender.
TEST(Queue, RoomMarkWakesEveryWaitingSender) {
  constexpr int kSenders = 3, kEach = 200;
  Queue<int> q(8, nullptr, 4);
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&q, s] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(q.Send(s * kEach + i, std::stop_token()));
    });
  }
  const auto limit = steady_clock::now() + std::chrono::seconds(30);
  std::vector<int> last(kSenders, -1);
  for (int n = 0; n < kSenders * kEach; ++n) {
    auto v = q.Recv(std::stop_token(), limit);
    ASSERT_TRUE(v.has_value()) << "after " << n << " items";
    const int s = *v / kEach;
    EXPECT_GT(*v, last[s]);
    last[s] = *v;
  }
  senders.clear();
  EXPECT_EQ(q.Len(), 0u);
}

// Several senders and receivers through a small queue, with deadlines and
// cancellation in the mix: nothing is lost or delivered twice.
TEST(Queue, StressManySendersAndReceivers) {
  constexpr int kSenders = 4, kReceivers = 4, kEach = 5000;
  Queue<int> q(3);
  std::atomic<long> sum = 0;
  std::atomic<int> count = 0;
  std::stop_source quit;
  {
    std::vector<std::jthread> receivers;
    for (int r = 0; r < kReceivers; ++r) {
      receivers.emplace_back([&, r] {
        for (;;) {
          // Short deadlines on some receivers: a receiver that gives up must
          // not swallow the wake-up meant for another.
          std::optional<int> v = r % 2 == 0
                                     ? q.Recv(quit.get_token())
                                     : q.Recv(quit.get_token(), steady_clock::now() + std::chrono::microseconds(50));
          if (v) {
            sum += *v;
            ++count;
          } else if (q.Closed() && q.Len() == 0) {
            return;
          }
        }
      });
    }
    {
      std::vector<std::jthread> senders;
      for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&] {
          for (int i = 1; i <= kEach; ++i) ASSERT_TRUE(q.Send(i, std::stop_token()));
        });
      }
    }
    q.Close();
  }
  EXPECT_EQ(count, kSenders * kEach);
  EXPECT_EQ(sum, static_cast<long>(kSenders) * kEach * (kEach + 1) / 2);
}

// The link writer's loop with two producers on two queues: every item arrives
// although the notifier is told only of the edges.
TEST(Queue, StressNotifierWithTwoProducers) {
  auto note = std::make_shared<Notifier>();
  Queue<int> out(8, note);
  Queue<int> clip(2, note);
  constexpr int kEach = 20000;
  long got_out = 0, got_clip = 0;
  std::jthread writer([&] {
    for (;;) {
      const uint64_t seen = note->Generation();
      bool took = false;
      while (auto n = out.TryRecv()) {
        got_out += *n;
        took = true;
      }
      if (auto t = clip.TryRecv()) {
        got_clip += *t;
        took = true;
      }
      if (took) continue;
      if (out.Closed() && clip.Closed() && out.Len() == 0 && clip.Len() == 0) return;
      ASSERT_TRUE(note->Wait(seen, std::stop_token(), steady_clock::now() + std::chrono::seconds(30)));
    }
  });
  {
    std::jthread a([&] {
      for (int i = 1; i <= kEach; ++i) ASSERT_TRUE(out.Send(i, std::stop_token()));
    });
    std::jthread b([&] {
      for (int i = 1; i <= kEach; ++i) ASSERT_TRUE(clip.Send(i, std::stop_token()));
    });
  }
  out.Close();
  clip.Close();
  writer.join();
  const long want = static_cast<long>(kEach) * (kEach + 1) / 2;
  EXPECT_EQ(got_out, want);
  EXPECT_EQ(got_clip, want);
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
