#include "entry/once.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace entry {
namespace {

namespace fs = std::filesystem;

// The process keeps one work folder, so this is the only test that sets it.
TEST(Once, ProgramFolderGoesOnTheFirstWayOutOnly) {
  const fs::path root = fs::temp_directory_path() / ("kp-entry-once-" + std::to_string(getpid()));
  const fs::path work = root / "KestrelPass-Once";
  fs::create_directories(work);
  std::ofstream(work / "kp") << "program";
  std::ofstream(work / "kestrelpass.json") << "{\"groupKey\": \"secret\"}";

  startOnce(work / "kp", false);
  EXPECT_EQ(onceWork(), work);

  // A removal that cannot take the folder still never leaves the settings
  // file, and with it the group key, behind.
  int asked = 0;
  cleanOnce([&](const fs::path& dir) {
    ++asked;
    EXPECT_EQ(dir, work);
  });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(work / "kp"));
  EXPECT_FALSE(fs::exists(work / "kestrelpass.json"));

  cleanOnce();  // the window's end and the entry's end both ask: once only
  EXPECT_TRUE(fs::exists(work / "kp"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace entry
