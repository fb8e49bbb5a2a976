#include <gtest/gtest.h>

#include <fstream>
#include <span>

#include "app/node.h"
#include "harness.h"

namespace app {
namespace {

using testing::TempDir;
using testing::TestNode;

TEST(NodePrograms, ServesTheRunningProgramAndShippedFiles) {
  TempDir files;
  std::ofstream(files.Path() / "self") << "running program";
  std::ofstream(files.Path() / "KestrelPass.exe") << "windows program";
  TestNode n{"a", testing::kIdA, [&](Options& o) {
               o.Arch = "amd64";
               o.SelfPath = (files.Path() / "self").string();
               o.FilesDir = files.Path().string();
               o.TransferDir = (files.Path() / "transfer").string();
             }};
  ASSERT_TRUE(n.node) << n.error;
  Programs& p = n.node->Progs();
  struct {
    const char* target;
    bool served;
    std::string bytes;
  } cases[] = {
      {"linux", true, ""},
      {"linux-x64", true, "running program"},
      {"windows", true, "windows program"},
      {"linux-arm64", false, ""},
      {"darwin", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(p.CanServe(c.target), c.served) << c.target;
    if (c.bytes.empty()) continue;
    auto opened = p.OpenBinary(c.target);
    ASSERT_TRUE(opened) << c.target;
    EXPECT_EQ(opened->size, static_cast<int64_t>(c.bytes.size())) << c.target;
    std::string got(c.bytes.size() + 10, '\0');
    auto read = opened->reader->Read(std::as_writable_bytes(std::span(got)));
    ASSERT_TRUE(read) << c.target;
    EXPECT_EQ(got.substr(0, *read), c.bytes) << c.target;
  }
}

}  // namespace
}  // namespace app
