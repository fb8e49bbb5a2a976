// The Windows build's own semaphore (src/base/semaphore_windows.cpp), reached
// the way the standard library reaches it: through sem_init, sem_post and the
// rest, which the linker routes there, and through std::counting_semaphore
// and the stop token's callback hand-off.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <semaphore>
#include <stop_token>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

timespec RealTimeIn(std::chrono::milliseconds d) {
  const auto at = std::chrono::system_clock::now() + d;
  const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(at);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(secs.time_since_epoch().count());
  ts.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(at - secs).count());
  return ts;
}

TEST(WinSemaphore, TheCountLivesInThePlaceTheLibraryGaveIt) {
  // winpthreads would keep a pointer to a heap block there; ours keeps the
  // count itself, which shows that the build routes the calls to it.
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 3), 0);
  LONG in_place = 0;
  static_assert(sizeof in_place <= sizeof sem);
  std::memcpy(&in_place, &sem, sizeof in_place);
  EXPECT_EQ(in_place, 3);
  EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(WinSemaphore, CallsOnOneThread) {
  struct Case {
    const char* name;
    unsigned start;
    std::function<int(sem_t*)> call;
    int want_result;
    int want_errno;  // when it fails
  };
  const timespec past = RealTimeIn(-1s);
  const Case cases[] = {
      {"wait takes what is there", 1, [](sem_t* s) { return sem_wait(s); }, 0, 0},
      {"trywait takes what is there", 2, [](sem_t* s) { return sem_trywait(s); }, 0, 0},
      {"trywait on nothing", 0, [](sem_t* s) { return sem_trywait(s); }, -1, EAGAIN},
      {"timedwait takes what is there, whatever the time", 1, [&](sem_t* s) { return sem_timedwait(s, &past); }, 0, 0},
      {"timedwait past its time", 0, [&](sem_t* s) { return sem_timedwait(s, &past); }, -1, ETIMEDOUT},
      {"timedwait with a bad time", 0,
       [](sem_t* s) {
         timespec bad{};
         bad.tv_nsec = 1'000'000'000;
         return sem_timedwait(s, &bad);
       },
       -1, EINVAL},
      {"post at the largest count", SEM_VALUE_MAX, [](sem_t* s) { return sem_post(s); }, -1, EOVERFLOW},
      {"post then take", 0, [](sem_t* s) { return sem_post(s) == 0 ? sem_trywait(s) : -2; }, 0, 0},
      {"post several at once", 0,
       [](sem_t* s) {
         int v = -1;
         return sem_post_multiple(s, 3) == 0 && sem_getvalue(s, &v) == 0 ? v : -2;
       },
       3, 0},
      {"post several past the largest count", SEM_VALUE_MAX - 1, [](sem_t* s) { return sem_post_multiple(s, 2); }, -1,
       EOVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sem_t sem;
    ASSERT_EQ(sem_init(&sem, 0, c.start), 0);
    errno = 0;
    EXPECT_EQ(c.call(&sem), c.want_result);
    if (c.want_result == -1) {
      EXPECT_EQ(errno, c.want_errno);
    }
    EXPECT_EQ(sem_destroy(&sem), 0);
  }

  sem_t sem;
  errno = 0;
  EXPECT_EQ(sem_init(&sem, 1, 0), -1) << "shared between processes";
  EXPECT_EQ(errno, EPERM);
}

TEST(WinSemaphore, TimedWaitEndsAtItsTimeOrWhenPosted) {
  sem_t sem;
  ASSERT_EQ(sem_init(&sem, 0, 0), 0);
  const timespec soon = RealTimeIn(50ms);
  errno = 0;
  EXPECT_EQ(sem_timedwait(&sem, &soon), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GE(std::chrono::system_clock::now(),
            std::chrono::system_clock::time_point(std::chrono::seconds(soon.tv_sec) +
                                                  std::chrono::nanoseconds(soon.tv_nsec)));

  std::thread poster([&] { EXPECT_EQ(sem_post(&sem), 0); });
  const timespec late = RealTimeIn(60s);
  EXPECT_EQ(sem_timedwait(&sem, &late), 0);
  poster.join();
  EXPECT_EQ(sem_destroy(&sem), 0);
}

TEST(WinSemaphore, NoReleaseIsLostBetweenManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::counting_semaphore<> items(0);
  std::atomic<int> taken = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        items.acquire();
        ++taken;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) items.release();
    });
  }
  threads.clear();  // Joins: every acquire was matched by a release.
  EXPECT_EQ(taken.load(), kThreads * kEach);
  EXPECT_FALSE(items.try_acquire_for(10ms));
}

// winpthreads' barrier makes its semaphores with sem_init too, so they are
// ours; every thread passes it, and more than once.
TEST(WinSemaphore, PthreadBarrierOnOurSemaphores) {
  constexpr int kThreads = 3;
  constexpr int kRounds = 50;
  pthread_barrier_t barrier;
  ASSERT_EQ(pthread_barrier_init(&barrier, nullptr, kThreads), 0);
  std::atomic<int> passed = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        const int got = pthread_barrier_wait(&barrier);
        EXPECT_TRUE(got == 0 || got == PTHREAD_BARRIER_SERIAL_THREAD) << got;
        ++passed;
      }
    });
  }
  threads.clear();
  EXPECT_EQ(passed.load(), kThreads * kRounds);
  EXPECT_EQ(pthread_barrier_destroy(&barrier), 0);
}

// The stop token's hand-off: a callback removed on one thread while
// request_stop() runs it on another waits for it to return, on a semaphore
// that it frees the moment it wakes.
TEST(WinSemaphore, StopCallbackRemovedWhileItRuns) {
  constexpr int kRounds = 100;
  for (int r = 0; r < kRounds; ++r) {
    std::stop_source source;
    std::atomic<bool> entered = false;
    std::atomic<bool> returned = false;
    std::atomic<bool> registered = false;
    std::thread stopper([&] {
      while (!registered) std::this_thread::yield();
      source.request_stop();
    });
    {
      std::stop_callback cb(source.get_token(), [&] {
        entered = true;
        std::this_thread::yield();
        returned = true;
      });
      registered = true;
      while (!entered) std::this_thread::yield();
    }
    // The removal waited for the callback to return.
    ASSERT_TRUE(returned) << "round " << r;
    stopper.join();
  }
}

}  // namespace
}  // namespace base
