#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "app/harness.h"
#include "app/node.h"
#include "app/webport/web_client.h"

namespace app {
namespace {

using testing::TempDir;
using testing::TestNode;

TEST(NodePrograms, ServesTheRunningProgramAndShippedFiles) {
  TempDir files;
  std::ofstream(files.Path() / "self") << "running program";
  std::ofstream(files.Path() / "KestrelPass.exe") << "windows program";
  TestNode n{"a", testing::kIdA, [&](settings::Options& o) {
               o.Arch = "amd64";
               o.SelfPath = (files.Path() / "self").string();
               o.FilesDir = files.Path().string();
               o.TransferDir = (files.Path() / "transfer").string();
             }};
  ASSERT_TRUE(n.node) << n.error;
  progs::Programs& p = n.node->Progs();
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

std::string FileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A node that links to a peer of another system running the same version
// takes that system's program from it, keeps it in its "bin" folder with the
// version beside it, and from then on serves it to others as its own.
TEST(NodePrograms, AProgramOfAnotherSystemIsFetchedFromALinkedPeerAndServed) {
  TempDir files;
  std::string windows_program = "MZ windows program ";
  for (int i = 0; i < 5000; ++i) windows_program += static_cast<char>('a' + i % 26);
  std::ofstream(files.Path() / "KestrelPass.exe", std::ios::binary) << windows_program;
  TestNode win{"win", testing::kIdA, [&](settings::Options& o) {
                 o.OS = "windows";
                 o.SelfPath = (files.Path() / "KestrelPass.exe").string();
                 o.TransferDir = (files.Path() / "win-transfer").string();
               }};
  TestNode lin{"lin", testing::kIdB, [&](settings::Options& o) {
                 o.Arch = "amd64";
                 o.TransferDir = (files.Path() / "lin-transfer").string();
               }};
  ASSERT_TRUE(win.node) << win.error;
  ASSERT_TRUE(lin.node) << lin.error;
  ASSERT_FALSE(lin.node->Progs().CanServe("windows"));
  const uint16_t port = static_cast<uint16_t>(lin.node->Port());
  EXPECT_EQ(testing::Split(testing::Fetch(port, testing::Get("/f/win"))).status, 404);

  lin.Dial(win);
  ASSERT_TRUE(testing::Linked(lin, win));
  const std::filesystem::path bin = files.Path() / "lin-transfer" / "bin";
  ASSERT_TRUE(testing::Eventually([&] { return lin.node->Progs().CanServe("windows"); }));
  EXPECT_EQ(FileText(bin / "KestrelPass.exe"), windows_program);
  EXPECT_EQ(FileText(bin / "KestrelPass.exe.version"), "2.0.1");
  EXPECT_FALSE(std::filesystem::exists(bin / "KestrelPass.exe.part"));
  EXPECT_EQ(lin.node->Progs().CachedBinary("windows"), (bin / "KestrelPass.exe").string());

  const testing::Answer served = testing::Split(testing::Fetch(port, testing::Get("/f/win")));
  EXPECT_EQ(served.status, 200) << served.head;
  EXPECT_EQ(served.body, windows_program);
  // The Windows node has no Linux program to hand back: nothing is stored.
  EXPECT_FALSE(win.node->Progs().CanServe("linux-x64"));
}

}  // namespace
}  // namespace app
