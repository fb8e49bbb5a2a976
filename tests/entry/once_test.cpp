#include "entry/once.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace entry {
namespace {

namespace fs = std::filesystem;

// The process keeps one work folder, so this is the only test that sets it.
TEST(Once, ProgramFolderGoesOnlyAfterANodeAndOnlyOnce) {
  const fs::path root = fs::temp_directory_path() / ("kp-entry-once-" + std::to_string(getpid()));
  const fs::path work = root / "KestrelPass-Once";
  fs::create_directories(work);
  std::ofstream(work / "kp") << "program";

  startOnce(work / "kp", false);
  EXPECT_EQ(onceWork(), work);

  cleanOnce();  // no node ran: the folder may belong to a running copy
  EXPECT_TRUE(fs::exists(work / "kp"));

  nodeRan();
  cleanOnce();
  EXPECT_FALSE(fs::exists(work));

  fs::create_directories(work);
  cleanOnce();  // the window's end and the entry's end both ask: once only
  EXPECT_TRUE(fs::exists(work));
  fs::remove_all(root);
}

}  // namespace
}  // namespace entry
