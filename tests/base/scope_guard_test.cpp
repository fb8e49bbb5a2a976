#include "base/scope_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ScopeExit, RunsOnceAtScopeEnd) {
  int runs = 0;
  {
    base::ScopeExit guard([&] { ++runs; });
    EXPECT_EQ(runs, 0);
  }
  EXPECT_EQ(runs, 1);
}

TEST(ScopeExit, CancelledGuardDoesNotRun) {
  int runs = 0;
  {
    base::ScopeExit guard([&] { ++runs; });
    guard.Cancel();
  }
  EXPECT_EQ(runs, 0);
}

TEST(ScopeExit, RunsOnEarlyReturnAndException) {
  int runs = 0;
  auto early = [&](bool leave) {
    base::ScopeExit guard([&] { ++runs; });
    if (leave) return 1;
    return 2;
  };
  EXPECT_EQ(early(true), 1);
  EXPECT_EQ(early(false), 2);
  EXPECT_EQ(runs, 2);
  EXPECT_THROW(
      {
        base::ScopeExit guard([&] { ++runs; });
        throw std::runtime_error("left by an exception");
      },
      std::runtime_error);
  EXPECT_EQ(runs, 3);
}

}  // namespace
