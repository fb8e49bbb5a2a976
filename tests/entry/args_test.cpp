#include "entry/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace entry {
namespace {

using Outcome = ParsedArgs::Outcome;

TEST(ParseArgs, Grammar) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{}, Outcome::kOk, {}},
      {{"version"}, Outcome::kOk, {"version"}},
      {{"join", "10.0.0.5", "-dry"}, Outcome::kOk, {"join", "10.0.0.5", "-dry"}},  // flags end at the first word
      {{"-dry", "join", "x"}, Outcome::kOk, {"join", "x"}},
      {{"--dry", "--console", "server"}, Outcome::kOk, {"server"}},
      {{"--", "-v"}, Outcome::kOk, {"-v"}},
      {{"-dry", "--", "--", "x"}, Outcome::kOk, {"--", "x"}},  // only the first "--" is eaten
      {{"-"}, Outcome::kOk, {"-"}},                            // a lone dash is a word
      {{"-v"}, Outcome::kError, {}},
      {{"--version"}, Outcome::kError, {}},
      {{"-nope", "version"}, Outcome::kError, {}},
      {{"-h"}, Outcome::kHelp, {}},
      {{"-help"}, Outcome::kHelp, {}},
      {{"--help"}, Outcome::kHelp, {}},
      {{"-h=1"}, Outcome::kHelp, {}},
      {{"-dry", "-h", "-nope"}, Outcome::kHelp, {}},
      {{"---dry"}, Outcome::kError, {}},
      {{"-=x"}, Outcome::kError, {}},
      {{"-config"}, Outcome::kError, {}},  // needs a value
      {{"-port"}, Outcome::kError, {}},
      {{"-port", "65536"}, Outcome::kError, {}},
      {{"-port", "+-5"}, Outcome::kError, {}},
      {{"-port", "--5"}, Outcome::kError, {}},
      {{"-port", "80x"}, Outcome::kError, {}},
      {{"-port", ""}, Outcome::kError, {}},
      {{"-port=99999999999999999999"}, Outcome::kError, {}},
      {{"-port=-99999999999999999999"}, Outcome::kError, {}},
      {{"-dry=maybe"}, Outcome::kError, {}},
      {{"-dry", "false"}, Outcome::kOk, {"false"}},  // on/off flags take a value only after "="
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedArgs p = ParseArgs(c.args);
    EXPECT_EQ(p.outcome, c.outcome);
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(p.rest, c.rest);
    }
  }
}

TEST(ParseArgs, Values) {
  {
    const ParsedArgs p = ParseArgs({"-config", "a b.json", "--port=24999", "-pass", "-secret-", "-install", "-once=1",
                                    "-tray", "-browser=true", "-console=F", "-dry=T", "join", "host"});
    ASSERT_EQ(p.outcome, Outcome::kOk);
    EXPECT_TRUE(p.flags.has_config);
    EXPECT_EQ(p.flags.config, "a b.json");
    EXPECT_EQ(p.flags.port, 24999);
    EXPECT_EQ(p.flags.pass, "-secret-");  // a value may start with a dash
    EXPECT_TRUE(p.flags.install);
    EXPECT_TRUE(p.flags.once);
    EXPECT_TRUE(p.flags.tray);
    EXPECT_TRUE(p.flags.browser);
    EXPECT_FALSE(p.flags.console);
    EXPECT_TRUE(p.flags.dry);
    EXPECT_EQ(p.rest, (std::vector<std::string>{"join", "host"}));
  }
  {
    // Nothing given: no settings file, no port, every switch off. A later
    // repetition wins.
    const ParsedArgs p = ParseArgs({"-port", "1", "-port=65535", "-dry", "-dry=false", "-config="});
    ASSERT_EQ(p.outcome, Outcome::kOk);
    EXPECT_EQ(p.flags.port, 65535);
    EXPECT_FALSE(p.flags.dry);
    EXPECT_TRUE(p.flags.has_config);
    EXPECT_EQ(p.flags.config, "");
  }
  {
    // A port that is not above 0 is taken as no port at all, not as a bad
    // flag: a script may pass 0. It also undoes an earlier -port.
    struct Case {
      std::vector<std::string> args;
      int port;
    };
    const Case cases[] = {
        {{"-port", "0"}, 0},          {{"-port=0", "join", "h"}, 0}, {{"-port", "-5"}, 0},
        {{"--port=-65536"}, 0},       {{"-port", "+80"}, 80},        {{"-port", "24999", "-port", "0"}, 0},
        {{"-port", "-0", "-dry"}, 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const ParsedArgs p = ParseArgs(c.args);
      ASSERT_EQ(p.outcome, Outcome::kOk) << p.error;
      EXPECT_EQ(p.flags.port, c.port);
    }
  }
  {
    const ParsedArgs p = ParseArgs({});
    EXPECT_FALSE(p.flags.has_config);
    EXPECT_EQ(p.flags.port, 0);
    EXPECT_FALSE(p.flags.dry || p.flags.console || p.flags.browser || p.flags.tray || p.flags.install || p.flags.once);
  }
}

}  // namespace
}  // namespace entry
