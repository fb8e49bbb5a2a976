// Two dry console nodes of different groups pair by connection code on
// loopback, driven only through their standard input: the second one is told
// to connect, is asked for the first one's code, gets a wrong one and then the
// right one, links, takes over the first one's group, and both quit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "entry/child.h"
#include "fakes/files.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine may be loaded and the program built with sanitizers.
constexpr auto kLimit = 60s;

// The settings file as JSON; null while it is missing or half written.
nlohmann::json readSettings(const fs::path& p) {
  return nlohmann::json::parse(ReadFile(p), nullptr, /*allow_exceptions=*/false);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A node: the program as a child whose standard input stays open.
class Node : public Child {
 public:
  using Child::Child;
  bool AwaitText(const std::string& text, size_t times = 1) {
    return Await([&](const std::string& out) { return count(out, text) >= times; }, kLimit);
  }
};

class PairByCode : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("kp-pair-" + std::to_string(getpid()));
    fs::remove_all(home_);
    for (const char* dir : {"tmp", "a", "b"}) fs::create_directories(home_ / dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // A dry console node whose settings live in `dir` (its log file too).
  std::unique_ptr<Node> StartNode(const std::string& dir, int port) const {
    std::map<std::string, std::string> env = {
        {"HOME", home_.string()},
        {"XDG_CONFIG_HOME", (home_ / "config").string()},
        {"TMPDIR", (home_ / "tmp").string()},
        {"KESTRELPASS_LANG", "en"},
        {"PATH", "/usr/bin:/bin"},
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env[keep] = v;
    }
    ChildSetup setup;
    setup.program = KP_PROGRAM;
    setup.args = {"-dry", "-console", "-config", (home_ / dir / "k.json").string(), "-port", std::to_string(port)};
    setup.env = std::move(env);
    setup.cwd = home_ / dir;
    setup.keep_input = true;
    return std::make_unique<Node>(setup);
  }

  // Waits until the node's peer port accepts.
  static bool AwaitListening(Node& n, int port) {
    const auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      if (Accepts(port)) return true;
      n.Output();
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Polls a settings file until `done` holds for it.
  static bool AwaitSettings(const fs::path& file, const std::function<bool(const nlohmann::json&)>& done) {
    const auto deadline = Clock::now() + kLimit;
    while (Clock::now() < deadline) {
      const nlohmann::json j = readSettings(file);
      if (j.is_object() && done(j)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  fs::path home_;
};

std::string text(const nlohmann::json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
}

TEST_F(PairByCode, SecondNodeTypesTheFirstNodesCodeAndLinks) {
  if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
  const fs::path a_file = home_ / "a" / "k.json";
  const fs::path b_file = home_ / "b" / "k.json";
  // Named so that the messages are predictable; no group yet, so each node
  // makes its own at the start.
  std::ofstream(a_file) << R"({"id":"aaaaaaaaaaaaaaaa","name":"alpha"})";
  std::ofstream(b_file) << R"({"id":"bbbbbbbbbbbbbbbb","name":"beta"})";
  const int a_port = FreePort();
  const int b_port = FreePort();
  ASSERT_NE(a_port, b_port);
  const std::string a_address = "127.0.0.1:" + std::to_string(a_port);

  std::unique_ptr<Node> a = StartNode("a", a_port);
  ASSERT_TRUE(a->Started());
  ASSERT_TRUE(AwaitListening(*a, a_port)) << a->Output();
  std::unique_ptr<Node> b = StartNode("b", b_port);
  ASSERT_TRUE(b->Started());
  ASSERT_TRUE(AwaitListening(*b, b_port)) << b->Output();

  // The first node's code, as its banner shows it.
  std::smatch m;
  const std::regex code_line(R"(Connection code\s*: (\d{4})\n)");
  ASSERT_TRUE(a->Await([&](const std::string& out) { return std::regex_search(out, m, code_line); })) << a->Output();
  const std::string code = m[1].str();
  std::string wrong = code;
  wrong[0] = static_cast<char>('0' + (wrong[0] - '0' + 1) % 10);

  // Each node made a group of its own.
  nlohmann::json a_set, b_set;
  ASSERT_TRUE(AwaitSettings(a_file, [&](const nlohmann::json& j) {
    a_set = j;
    return !text(j, "group_id").empty();
  }));
  ASSERT_TRUE(AwaitSettings(b_file, [&](const nlohmann::json& j) {
    b_set = j;
    return !text(j, "group_id").empty();
  }));
  const std::string a_group = text(a_set, "group_id");
  const std::string a_key = text(a_set, "group_key");
  ASSERT_NE(text(b_set, "group_id"), a_group);

  // B is told to connect; A's group is unknown to it, so it asks for the code.
  const std::string question = "Enter the 4-digit connection code shown on the screen of '";
  ASSERT_TRUE(b->WriteLine("connect " + a_address));
  ASSERT_TRUE(b->AwaitText("Connecting to " + a_address + "...")) << b->Output();
  ASSERT_TRUE(b->AwaitText(question)) << b->Output();

  // A wrong code: B says so and asks again; A reports the attempt.
  ASSERT_TRUE(b->WriteLine(wrong));
  EXPECT_TRUE(b->AwaitText("✖ The connection code is not correct.")) << b->Output();
  EXPECT_TRUE(a->AwaitText("⚠ 'beta' entered a wrong connection code.")) << a->Output();
  ASSERT_TRUE(b->AwaitText(question, 2)) << b->Output();
  EXPECT_EQ(count(b->Output(), "✔ Connected to"), 0u) << b->Output();

  // The right code links both.
  ASSERT_TRUE(b->WriteLine(code));
  EXPECT_TRUE(b->AwaitText("✔ Connected to 'alpha'.")) << b->Output();
  EXPECT_TRUE(a->AwaitText("✔ Connected to 'beta'.")) << a->Output();

  // B took A's group, and each saved the other with its address.
  auto peerAddr = [](const nlohmann::json& j, const char* id) {
    if (!j.contains("peers") || !j["peers"].is_object() || !j["peers"].contains(id)) return std::string();
    return text(j["peers"][id], "addr");
  };
  EXPECT_TRUE(AwaitSettings(b_file, [&](const nlohmann::json& j) {
    b_set = j;
    return text(j, "group_id") == a_group && !peerAddr(j, "aaaaaaaaaaaaaaaa").empty();
  })) << ReadFile(b_file);
  EXPECT_EQ(text(b_set, "group_id"), a_group);
  EXPECT_EQ(text(b_set, "group_key"), a_key);
  EXPECT_EQ(peerAddr(b_set, "aaaaaaaaaaaaaaaa"), a_address) << b_set.dump();
  EXPECT_EQ(text(b_set["peers"]["aaaaaaaaaaaaaaaa"], "name"), "alpha") << b_set.dump();
  EXPECT_TRUE(AwaitSettings(a_file, [&](const nlohmann::json& j) {
    a_set = j;
    return !peerAddr(j, "bbbbbbbbbbbbbbbb").empty();
  })) << ReadFile(a_file);
  EXPECT_EQ(peerAddr(a_set, "bbbbbbbbbbbbbbbb"), "127.0.0.1:" + std::to_string(b_port)) << a_set.dump();
  EXPECT_EQ(text(a_set["peers"]["bbbbbbbbbbbbbbbb"], "name"), "beta") << a_set.dump();
  EXPECT_EQ(text(a_set, "group_id"), a_group);  // A kept its own group and code
  EXPECT_EQ(text(a_set, "pair_code"), code);

  // The code is on A's console, never in its log file.
  const std::string a_log = ReadFile(home_ / "a" / "kestrelpass.log");
  EXPECT_TRUE(std::regex_search(a_log, std::regex(R"(Connection code\s*: \*\*\*\*\n)"))) << a_log;
  EXPECT_EQ(a_log.find(": " + code + "\n"), std::string::npos) << a_log;

  // Both quit through their input and end cleanly.
  ASSERT_TRUE(b->WriteLine("quit"));
  EXPECT_EQ(b->Wait(), 0) << b->Output();
  EXPECT_NE(b->Output().find("Closing KestrelPass."), std::string::npos) << b->Output();
  ASSERT_TRUE(a->WriteLine("quit"));
  EXPECT_EQ(a->Wait(), 0) << a->Output();
  EXPECT_NE(a->Output().find("Closing KestrelPass."), std::string::npos) << a->Output();
}

}  // namespace
}  // namespace main_test
