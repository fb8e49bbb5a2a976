// The Windows process runner, with the system's command shell as the child.
// Built once the runner's interface (base/process.h) is part of the tree.
#if __has_include("base/process.h")

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/process.h"

namespace base::process {
namespace {

std::string Cmd() {
  const char* root = std::getenv("SystemRoot");
  return std::string(root != nullptr ? root : "C:\\Windows") + "\\System32\\cmd.exe";
}

TEST(WinProcess, LookPath) {
  auto full = LookPath(Cmd());
  ASSERT_TRUE(full);
  auto bare = LookPath("cmd");  // found on PATH with a program extension
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->size() >= 7 && _stricmp(bare->c_str() + bare->size() - 7, "cmd.exe") == 0, true) << *bare;
  EXPECT_FALSE(LookPath("kestrelpass-no-such-program"));
  EXPECT_FALSE(LookPath("System32\\cmd.exe"));  // a relative path is never searched
  EXPECT_FALSE(LookPath(""));
}

TEST(WinProcess, RunReportsOutputInputAndExitCodes) {
  auto echoed = process::Run({Cmd(), "/d", "/c", "echo hello"});
  ASSERT_TRUE(echoed) << echoed.error().Text();
  EXPECT_TRUE(echoed->Ok());
  EXPECT_EQ(echoed->output.substr(0, 5), "hello");

  auto failed = process::Run({Cmd(), "/d", "/c", "exit 3"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 3);
  EXPECT_FALSE(failed->Ok());

  // The shell reads its commands from the input.
  RunOptions fed;
  fed.input = "echo fed\r\nexit\r\n";
  auto read = process::Run({Cmd(), "/d", "/q"}, fed);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_NE(read->output.find("fed"), std::string::npos) << read->output;

  RunOptions small;
  small.max_output = 3;
  auto cut = process::Run({Cmd(), "/d", "/c", "echo 0123456789"}, small);
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->output.size(), 3u);

  auto missing = process::Run({"kestrelpass-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(kErrNotFound));
}

TEST(WinProcess, StartAndWait) {
  StartOptions quiet;
  quiet.output = StartOptions::Output::kNull;
  auto child = Start({Cmd(), "/d", "/c", "exit 7"}, quiet);
  ASSERT_TRUE(child) << child.error().Text();
  EXPECT_GT(child->Pid(), 0);
  Exit exit = child->Wait();
  EXPECT_EQ(exit.exit_code, 7);
  EXPECT_EQ(child->Pid(), -1);
  // Nothing left to wait for: never a success.
  EXPECT_EQ(child->Wait().exit_code, -1);
}

}  // namespace
}  // namespace base::process

#endif  // __has_include("base/process.h")
