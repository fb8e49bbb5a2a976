#include "platform/script_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>

#include "fakes/files.h"
#include "platform/recording_handler.h"

namespace platform {
namespace {

using testing_x11::RecordingHandler;

// Appends lines to the script, as a test driving a node does.
void Append(const std::filesystem::path& script, const std::string& text) {
  std::ofstream out(script, std::ios::binary | std::ios::app);
  out << text;
}

TEST(ScriptCapture, PlaysEachLineOfTheScriptAsItIsAppended) {
  testing_files::TempDir dir;
  const auto script = dir.Path() / "input";
  Append(script, "");
  ScriptCapture capture(script);
  RecordingHandler handler;
  std::stop_source stop;
  std::thread t([&] { EXPECT_TRUE(capture.Run(handler, stop.get_token())); });

  Append(script, "move 100 200\nby 5 -3\nbutton left down\nbutton right up\nwheel 0 -120\n");
  ASSERT_EQ(handler.WaitLast("wheel"), "wheel 0,-120");
  // Lines that arrive later, one of them in two writes, and lines that do
  // not parse, which are skipped.
  Append(script, "key 0x04 down\nkey 0x0C00E9 up\njump 1 2\nmove x 1\nmove 1 2 3\nkey -4 down\n");
  Append(script, "\nkey 5");
  Append(script, " up\n");
  ASSERT_EQ(handler.WaitLast("key 0x070005"), "key 0x070005 up");
  stop.request_stop();
  t.join();
  EXPECT_EQ(handler.Lines(),
            (std::vector<std::string>{"move 100,200", "move 105,197", "button 1 down", "button 2 up", "wheel 0,-120",
                                      "key 0x070004 down", "key 0x0c00e9 up", "key 0x070005 up"}));
}

TEST(ScriptCapture, WhileHeldMotionIsReportedAroundTheParkPoint) {
  RecordingHandler handler;
  ScriptCapture capture("unused");
  ASSERT_TRUE(capture.Play("move 1919 500", handler));
  capture.Grab(960, 540);
  // Each step comes as the park point plus the step; the pointer stays
  // parked, so steps do not add up.
  ASSERT_TRUE(capture.Play("by 10 -4", handler));
  ASSERT_TRUE(capture.Play("by 10 -4", handler));
  ASSERT_TRUE(capture.Play("move 965 540", handler));
  capture.Release();
  ASSERT_TRUE(capture.Play("by 1 1", handler));
  capture.Warp(5, 6);
  ASSERT_TRUE(capture.Play("by 1 1", handler));
  EXPECT_EQ(handler.Lines(), (std::vector<std::string>{"move 1919,500", "move 970,536", "move 970,536", "move 965,540",
                                                       "move 961,541", "move 6,7"}));
  // Numbers beyond 32 bits are refused rather than wrapped.
  EXPECT_FALSE(capture.Play("move 4294967296 0", handler));
  EXPECT_FALSE(capture.Play("by 2147483647 0", handler));
}

TEST(ScriptCapture, AScriptThatIsNotThereYetIsWaitedFor) {
  testing_files::TempDir dir;
  const auto script = dir.Path() / "later";
  ScriptCapture capture(script);
  RecordingHandler handler;
  std::stop_source stop;
  std::thread t([&] { EXPECT_TRUE(capture.Run(handler, stop.get_token())); });
  Append(script, "move 1 2\n");
  EXPECT_EQ(handler.WaitLast("move"), "move 1,2");
  stop.request_stop();
  t.join();
}

}  // namespace
}  // namespace platform
