#include "base/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Whether `checker` accepts a thread other than the test's own.
bool AcceptsOtherThread(const base::ThreadChecker& checker) {
  bool current = false;
  std::thread([&] { current = checker.IsCurrent(); }).join();
  return current;
}

TEST(ThreadChecker, DetachedAcceptsEveryThread) {
  base::ThreadChecker checker;
  EXPECT_FALSE(checker.Attached());
  EXPECT_TRUE(checker.IsCurrent());
  EXPECT_TRUE(AcceptsOtherThread(checker));
}

TEST(ThreadChecker, AttachedAcceptsOnlyItsThread) {
  base::ThreadChecker checker;
  checker.Attach();
  EXPECT_TRUE(checker.Attached());
  EXPECT_TRUE(checker.IsCurrent());
  EXPECT_FALSE(AcceptsOtherThread(checker));
}

TEST(ThreadChecker, DetachHandsTheStateOver) {
  base::ThreadChecker checker;
  checker.Attach();
  checker.Detach();
  bool taken_over = false;
  std::thread([&] {
    checker.Attach();
    taken_over = checker.IsCurrent();
  }).join();
  EXPECT_TRUE(taken_over);
  // The other thread owns it now, so the test's thread does not.
  EXPECT_FALSE(checker.IsCurrent());
}

}  // namespace
