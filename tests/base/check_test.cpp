#include "base/check.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/thread_checker.h"

namespace {

#ifndef NDEBUG

// A line number in a death test's pattern: GoogleTest's own simple regular
// expressions (Windows) have no bracket classes, POSIX ones have no \d.
#ifdef GTEST_USES_SIMPLE_RE
#define KP_LINE "\\d+"
#else
#define KP_LINE "[0-9]+"
#endif

TEST(CheckDeathTest, FalseConditionAbortsWithPlaceAndCondition) {
  int limit = 3;
  EXPECT_DEATH(KP_DCHECK(limit + 1 == 3), "check_test\\.cpp:" KP_LINE ": check failed: limit \\+ 1 == 3");
}

TEST(Check, TrueConditionIsEvaluatedOnce) {
  int calls = 0;
  KP_DCHECK(++calls == 1);
  EXPECT_EQ(calls, 1);
}

TEST(ThreadCheckerDeathTest, UseFromAnotherThreadAborts) {
  base::ThreadChecker checker;
  checker.Attach();
  EXPECT_DEATH(
      {
        std::thread other([&] { KP_DCHECK_ON_THREAD(checker); });
        other.join();
      },
      "check failed: \\(checker\\)\\.IsCurrent\\(\\)");
  EXPECT_DEATH(
      {
        std::thread other([&] { checker.Check(); });
        other.join();
      },
      "check_test\\.cpp:" KP_LINE ": check failed: on the owning thread");
}

#else

TEST(Check, ReleaseBuildDoesNotEvaluate) {
  int calls = 0;
  KP_DCHECK(++calls == 5);
  EXPECT_EQ(calls, 0);
}

#endif

}  // namespace
