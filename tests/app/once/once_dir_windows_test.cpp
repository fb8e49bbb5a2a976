#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/once/once_dir.h"

namespace app {
namespace {

namespace fs = std::filesystem;

TEST(OnceDirWindows, MadeFreshInTheTemporaryFolderAndRemovedWhole) {
  auto a = once::MakeOnceDir();
  auto b = once::MakeOnceDir();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), once::TempRoot());
  EXPECT_TRUE(a->filename().string().starts_with(once::kOnceTempPrefix));

  fs::create_directories(*a / "files" / "in" / "deep");
  std::ofstream(*a / "kestrelpass.json") << "{}";
  std::ofstream(*a / "files" / "in" / "deep" / "x.bin") << "x";
  // A read-only file is removed too.
  const fs::path ro = *a / "files" / "ro.txt";
  std::ofstream(ro) << "r";
  fs::permissions(ro, fs::perms::owner_write, fs::perm_options::remove);
  once::RemoveOnceDir(*a);
  EXPECT_FALSE(fs::exists(*a));
  once::RemoveOnceDir(*b);
  EXPECT_FALSE(fs::exists(*b));
  // Nothing there, or no folder given: nothing happens.
  once::RemoveOnceDir(*a);
  once::RemoveOnceDir({});
}

}  // namespace
}  // namespace app
