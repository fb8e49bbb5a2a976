#include "platform/linux/disk_unix.h"

#include <gtest/gtest.h>

#include "fakes/scoped_env.h"

namespace {

TEST(DiskFree, AnExistingFolderAndAMissingOne) {
  testing_env::TempDir dir;
  const auto [free_bytes, ok] = platform::DiskFree(dir.Str());
  EXPECT_TRUE(ok);
  EXPECT_GT(free_bytes, 0u);
  EXPECT_EQ(platform::DiskFree((dir.Path() / "missing").string()), (std::pair<uint64_t, bool>{0, false}));
  EXPECT_EQ(platform::DiskFree(""), (std::pair<uint64_t, bool>{0, false}));
}

}  // namespace
