// Opening a system monitor: the first program of the list that is there.
#include "platform/linux/taskmgr_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/files.h"
#include "i18n/i18n.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(TaskManager, TheFirstProgramThatIsThereStarts) {
  const fs::path dir = testing_files::NewTempDir("kp-taskmgr-");
  ASSERT_FALSE(dir.empty());
  // Each fake notes that it ran, with its arguments.
  for (const char* name : {"second", "third"}) {
    const fs::path p = dir / name;
    testing_files::WriteFile(p, std::string("#!/bin/sh\necho \"$#\" > \"$0.ran\"\n"));
    fs::permissions(p, fs::perms::owner_all);
  }
  ASSERT_TRUE(OpenTaskManagerFrom({(dir / "first").string(), (dir / "second").string(), (dir / "third").string()}));
  // The program runs on after the call; wait for its note.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir / "second.ran") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(dir / "second.ran"));
  // Written once the shell is done with it: no arguments were given.
  EXPECT_TRUE([&] {
    for (int i = 0; i < 4000; ++i) {
      if (testing_files::ReadFile(dir / "second.ran") == "0\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }());
  EXPECT_FALSE(fs::exists(dir / "third.ran"));

  auto none = OpenTaskManagerFrom({(dir / "first").string(), "no-such-system-monitor-here"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), i18n::T("시스템 감시 프로그램을 찾지 못했습니다"));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace platform
