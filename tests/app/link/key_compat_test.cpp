// Key chords rewritten between systems: each case types a sequence of key
// events from a peer of one system into a computer of another and checks
// what is applied here, with a model of the receiver that holds whatever
// was applied.
#include "app/link/key_compat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/harness.h"

namespace app {
namespace {

const std::map<std::string, std::uint32_t>& names() {
  static const std::map<std::string, std::uint32_t> kNames = {
      {"Esc", keymap::kEscape},      {"PrtSc", keymap::kPrintScreen},
      {"Del", keymap::kDelete},      {"F2", keymap::kF2},
      {"Enter", keymap::kEnter},     {"Bksp", keymap::kBackspace},
      {"4", keymap::kDigit4},        {"A", keymap::Kb(0x04)},
      {"LCtrl", keymap::kLeftCtrl},  {"LShift", keymap::kLeftShift},
      {"LAlt", keymap::kLeftAlt},    {"LMeta", keymap::kLeftMeta},
      {"RCtrl", keymap::kRightCtrl}, {"RShift", keymap::kRightShift},
      {"RAlt", keymap::kRightAlt},   {"RMeta", keymap::kRightMeta},
  };
  return kNames;
}

std::string nameOf(std::uint32_t usage) {
  for (const auto& [name, u] : names()) {
    if (u == usage) return name;
  }
  return "?";
}

// "+Esc" is a press of Escape, "-Esc" its release.
proto::Msg event(const std::string& e) {
  proto::Msg m;
  m.type = proto::TKey;
  m.down = e[0] == '+';
  m.key.usage = names().at(e.substr(1));
  return m;
}

struct Case {
  std::string name;
  std::string local_os, peer_os;
  std::string front_app;  // "" when the platform tells none
  bool can_open = true;
  std::vector<std::string> typed;
  std::vector<std::string> applied;
  int opened = 0;  // task managers opened
};

class Typist {
 public:
  explicit Typist(const Case& c) {
    link::KeyCompatEnv env;
    env.local_os = c.local_os;
    env.peer_os = c.peer_os;
    env.held = [this](std::uint32_t usage) { return held_.contains(usage); };
    if (!c.front_app.empty()) env.front_app = [app = c.front_app] { return app; };
    if (c.can_open) env.open_task_manager = [this] { ++opened_; };
    compat_.emplace(std::move(env));
  }
  void Type(const std::string& e) {
    for (const proto::Msg& m : compat_->Apply(event(e))) {
      // What is applied is a key message with no Windows codes.
      EXPECT_EQ(m.type, proto::TKey);
      EXPECT_EQ(m.key.win_vk, 0);
      EXPECT_EQ(m.key.win_scan, 0);
      applied_.push_back((m.down ? "+" : "-") + nameOf(m.key.usage));
      if (m.down) {
        held_.insert(m.key.usage);
      } else {
        held_.erase(m.key.usage);
      }
    }
  }
  std::vector<std::string> applied_;
  int opened_ = 0;

 private:
  std::set<std::uint32_t> held_;
  std::optional<link::KeyCompat> compat_;
};

const std::vector<std::string> kCtrlShiftEsc = {"+LCtrl", "+LShift", "+Esc", "+Esc", "-Esc", "-LShift", "-LCtrl"};
const std::vector<std::string> kCtrlShiftEscSeen = {"+LCtrl", "+LShift", "-LShift", "-LCtrl"};
const std::vector<std::string> kCmdOptEsc = {"+LMeta", "+LAlt", "+Esc", "-Esc", "-LAlt", "-LMeta"};

TEST(KeyCompat, TaskManagerChordPerPairOfSystems) {
  const std::vector<Case> cases = {
      {"linux from windows: Ctrl+Shift+Esc opens the task manager", "linux", "windows", "", true, kCtrlShiftEsc,
       kCtrlShiftEscSeen, 1},
      {"linux from windows: right-hand Ctrl and Shift count too",
       "linux",
       "windows",
       "",
       true,
       {"+RCtrl", "+RShift", "+Esc", "-Esc", "-RShift", "-RCtrl"},
       {"+RCtrl", "+RShift", "-RShift", "-RCtrl"},
       1},
      {"linux from darwin: Meta+Shift+Esc is not the Mac's chord",
       "linux",
       "darwin",
       "",
       true,
       {"+LMeta", "+LShift", "+Esc", "-Esc", "-LShift", "-LMeta"},
       {"+LMeta", "+LShift", "+Esc", "-Esc", "-LShift", "-LMeta"},
       0},
      {"linux from darwin: Command+Option+Esc opens it",
       "linux",
       "darwin",
       "",
       true,
       kCmdOptEsc,
       {"+LMeta", "+LAlt", "-LAlt", "-LMeta"},
       1},
      {"linux from darwin: Control+Option+Esc opens it",
       "linux",
       "darwin",
       "",
       true,
       {"+LCtrl", "+RAlt", "+Esc", "-Esc", "-RAlt", "-LCtrl"},
       {"+LCtrl", "+RAlt", "-RAlt", "-LCtrl"},
       1},
      {"linux from darwin: with Shift as well it does not",
       "linux",
       "darwin",
       "",
       true,
       {"+LMeta", "+LAlt", "+LShift", "+Esc", "-Esc"},
       {"+LMeta", "+LAlt", "+LShift", "+Esc", "-Esc"},
       0},
      {"windows from linux: Ctrl+Shift+Esc is Windows' own", "windows", "linux", "", true, kCtrlShiftEsc, kCtrlShiftEsc,
       0},
      {"windows from darwin: Command+Option+Esc opens it",
       "windows",
       "darwin",
       "",
       true,
       kCmdOptEsc,
       {"+LMeta", "+LAlt", "-LAlt", "-LMeta"},
       1},
      {"darwin from windows: Ctrl+Shift+Esc opens it", "darwin", "windows", "", true, kCtrlShiftEsc, kCtrlShiftEscSeen,
       1},
      {"same system: never changed", "linux", "linux", "", true, kCtrlShiftEsc, kCtrlShiftEsc, 0},
      {"same system, the Mac: never changed", "darwin", "darwin", "", true, kCmdOptEsc, kCmdOptEsc, 0},
      {"Ctrl+Alt+Shift+Esc does not trigger",
       "linux",
       "windows",
       "",
       true,
       {"+LCtrl", "+LAlt", "+LShift", "+Esc", "-Esc"},
       {"+LCtrl", "+LAlt", "+LShift", "+Esc", "-Esc"},
       0},
      {"Shift+Esc alone does not trigger",
       "linux",
       "windows",
       "",
       true,
       {"+LShift", "+Esc", "-Esc", "-LShift"},
       {"+LShift", "+Esc", "-Esc", "-LShift"},
       0},
      {"no task manager here: injected unchanged", "linux", "windows", "", false, kCtrlShiftEsc, kCtrlShiftEsc, 0},
      {"a lone Escape release passes", "linux", "windows", "", true, {"-Esc"}, {"-Esc"}, 0},
      {"twice in a row opens it twice",
       "linux",
       "windows",
       "",
       true,
       {"+LCtrl", "+LShift", "+Esc", "-Esc", "+Esc", "-Esc", "-LShift", "-LCtrl"},
       kCtrlShiftEscSeen,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Typist run(c);
    for (const std::string& e : c.typed) run.Type(e);
    EXPECT_EQ(run.applied_, c.applied);
    EXPECT_EQ(run.opened_, c.opened);
  }
}

TEST(KeyCompat, MacControlledFromWindowsOrLinux) {
  const std::string finder(link::kFinderApp);
  const std::vector<std::string> shot = {"+LMeta", "+LShift", "+4", "-4", "-LShift", "-LMeta"};
  std::vector<Case> cases;
  for (const std::string peer : {"windows", "linux"}) {
    const std::vector<Case> per_peer = {
        {"PrintScreen becomes the screenshot chord; repeats and release are swallowed",
         "darwin",
         peer,
         "",
         true,
         {"+PrtSc", "+PrtSc", "-PrtSc"},
         shot,
         0},
        {"with Shift held, Shift is neither pressed nor released",
         "darwin",
         peer,
         "",
         true,
         {"+LShift", "+PrtSc", "-PrtSc", "-LShift"},
         {"+LShift", "+LMeta", "+4", "-4", "-LMeta", "-LShift"},
         0},
        {"a lone PrintScreen release gives the whole chord", "darwin", peer, "", true, {"-PrtSc"}, shot, 0},
        {"Delete in the Finder moves to the trash",
         "darwin",
         peer,
         finder,
         true,
         {"+Del", "+Del", "-Del"},
         {"+LMeta", "+Bksp", "-Bksp", "-LMeta"},
         0},
        {"F2 in the Finder renames", "darwin", peer, finder, true, {"+F2", "-F2"}, {"+Enter", "-Enter"}, 0},
        {"Delete with Shift held passes",
         "darwin",
         peer,
         finder,
         true,
         {"+LShift", "+Del", "-Del", "-LShift"},
         {"+LShift", "+Del", "-Del", "-LShift"},
         0},
        {"F2 with a right-hand modifier held passes",
         "darwin",
         peer,
         finder,
         true,
         {"+RMeta", "+F2", "-F2", "-RMeta"},
         {"+RMeta", "+F2", "-F2", "-RMeta"},
         0},
        {"Delete with another application in front passes",
         "darwin",
         peer,
         "com.example.editor",
         true,
         {"+Del", "-Del"},
         {"+Del", "-Del"},
         0},
        {"Delete when the front application is unknown passes",
         "darwin",
         peer,
         "",
         true,
         {"+Del", "-Del"},
         {"+Del", "-Del"},
         0},
        {"other keys pass", "darwin", peer, finder, true, {"+A", "-A"}, {"+A", "-A"}, 0},
    };
    cases.insert(cases.end(), per_peer.begin(), per_peer.end());
  }
  // Only a Mac controlled from another system is changed.
  for (const auto& [local, peer] : std::vector<std::pair<std::string, std::string>>{
           {"darwin", "darwin"}, {"linux", "windows"}, {"windows", "linux"}, {"darwin", "unknown"}}) {
    cases.push_back(
        {"PrintScreen unchanged", local, peer, finder, true, {"+PrtSc", "-PrtSc"}, {"+PrtSc", "-PrtSc"}, 0});
    cases.push_back({"Delete unchanged", local, peer, finder, true, {"+Del", "-Del"}, {"+Del", "-Del"}, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " (" + c.local_os + " from " + c.peer_os + ")");
    Typist run(c);
    for (const std::string& e : c.typed) run.Type(e);
    EXPECT_EQ(run.applied_, c.applied);
    EXPECT_EQ(run.opened_, c.opened);
  }
}

TEST(KeyCompat, OtherMessagesPassUnchanged) {
  link::KeyCompatEnv env;
  env.local_os = "darwin";
  env.peer_os = "windows";
  env.held = [](std::uint32_t) { return false; };
  link::KeyCompat compat(env);
  proto::Msg move;
  move.type = proto::TMove;
  move.x = 5;
  EXPECT_EQ(compat.Apply(move), std::vector<proto::Msg>{move});
  // A key with only Windows codes and no usage is not any of the rewritten
  // keys.
  proto::Msg raw;
  raw.type = proto::TKey;
  raw.down = true;
  raw.key.win_vk = 0x2C;
  EXPECT_EQ(compat.Apply(raw), std::vector<proto::Msg>{raw});
}

// Through a real link: a Linux computer controlled from Windows opens its
// task manager for Ctrl+Shift+Escape, and only the modifiers are injected.
TEST(KeyCompat, ALinkOpensTheTaskManagerAndKeepsEscapeBack) {
  std::atomic<int> opened{0};
  testing::TestNode a("PC-A", testing::kIdA, [](settings::Options& o) { o.OS = "windows"; });
  testing::TestNode b("PC-B", testing::kIdB, [&](settings::Options& o) {
    testing::Fake(o).open_task_manager = [&] {
      ++opened;
      return base::Result<void>();
    };
  });
  ASSERT_TRUE(a.node && b.node) << a.error << b.error;
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));
  auto ab = a.LinkTo(b);
  for (const std::string& e : kCtrlShiftEsc) ASSERT_TRUE(ab->Send(event(e)));
  testing::Barrier(a, b);
  EXPECT_TRUE(testing::Eventually([&] { return opened.load() == 1; }));
  EXPECT_EQ(b.injector->Lines(), (std::vector<std::string>{
                                     "key 0x0700e0/0x00/0x0000 down",
                                     "key 0x0700e1/0x00/0x0000 down",
                                     "key 0x0700e1/0x00/0x0000 up",
                                     "key 0x0700e0/0x00/0x0000 up",
                                 }));
}

}  // namespace
}  // namespace app
