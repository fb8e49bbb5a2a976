#include "entry/command.h"

#include <gtest/gtest.h>

#include "entry/defaults.h"
#include "entry/options.h"
#include "entry/version.h"

namespace entry {
namespace {

TEST(Command, Words) {
  struct Case {
    std::string word;
    Command command;
  };
  const Case cases[] = {
      {"", Command::kUnknown},
      {"server", Command::kServer},
      {"SERVER", Command::kServer},
      {"join", Command::kJoin},
      {"Client", Command::kJoin},
      {"연결", Command::kJoin},
      {"name", Command::kName},
      {"setup", Command::kName},
      {"이름", Command::kName},
      {"diag", Command::kDiag},
      {"monitortest", Command::kMonitorTest},
      {"모니터검사", Command::kMonitorTest},
      {"uninstall", Command::kUninstall},
      {"help", Command::kHelp},
      {"/?", Command::kHelp},
      {"-h", Command::kHelp},
      {"--help", Command::kHelp},
      {"VERSION", Command::kVersion},
      {"-v", Command::kVersion},
      {"--version", Command::kVersion},
      {"versions", Command::kUnknown},
      {"-help", Command::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ParseCommand(Lower(c.word)), c.command);
  }
  EXPECT_TRUE(MayShowWindow(Command::kNone));
  EXPECT_TRUE(MayShowWindow(Command::kServer));
  EXPECT_TRUE(MayShowWindow(Command::kJoin));
  EXPECT_FALSE(MayShowWindow(Command::kName));
  EXPECT_FALSE(MayShowWindow(Command::kDiag));
}

TEST(Command, MonitorTestSeconds) {
  const std::pair<std::string, int> cases[] = {
      {"", 60},    {"3", 60},   {"abc", 60}, {"5", 5},    {"600", 600},
      {"601", 60}, {"-10", 60}, {"+30", 30}, {"30s", 60}, {"99999999999999999999", 60},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(MonitorTestSeconds(arg), want) << arg;
}

TEST(Command, NamesAndVersions) {
  const std::pair<std::string, std::string> names[] = {
      {"studio.local", "studio"},
      {".local", "PC"},
      {"", "PC"},
      {"studio", "studio"},
      {"a.local.lan", "a.local.lan"},
      {"x.LOCAL", "x.LOCAL"},
      {"b.local.local", "b.local"},
  };
  for (const auto& [host, want] : names) EXPECT_EQ(DefaultName(host), want) << host;

  EXPECT_EQ(BuildText(), "2.0.1.2");
  EXPECT_EQ(BuildText("2.0.1", "0"), "2.0.1");
  EXPECT_EQ(BuildText("2.0.1", ""), "2.0.1");

  EXPECT_EQ(updateArgs({"-tray", "join", "10.0.0.5", "--tray"}), (std::vector<std::string>{"join", "10.0.0.5"}));
  EXPECT_EQ(updateArgs({"-dry", "-tray=true"}), (std::vector<std::string>{"-dry", "-tray=true"}));
}

}  // namespace
}  // namespace entry
