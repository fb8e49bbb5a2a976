// The cursor-return hotkey setting.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/harness.h"
#include "app/health/hotkey_setting.h"
#include "app/node.h"
#include "fakes/fake_capture.h"
#include "keymap/lookup.h"

namespace app {
namespace {

struct Applied {
  std::mutex mu;
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  std::pair<uint32_t, uint32_t> Last() {
    std::lock_guard lock(mu);
    return calls.empty() ? std::pair<uint32_t, uint32_t>{} : calls.back();
  }
};

std::function<void(settings::Options&)> platform(Applied& applied, std::string os) {
  return [&applied, os](settings::Options& o) {
    o.OS = os;
    auto capture = std::make_shared<fakes::FakeCapture>();
    capture->on_hotkey = [&applied](uint32_t mods, uint32_t usage) {
      std::lock_guard lock(applied.mu);
      applied.calls.emplace_back(mods, usage);
    };
    o.Capture = capture;
  };
}

TEST(Hotkey, InvalidStoredChoiceAppliesCtrlF12) {
  Applied applied;
  testing::TestNode n("n", "id-n", [&](settings::Options& o) {
    platform(applied, "linux")(o);
    (void)o.Config->Update([](config::Config& c) {
      c.cursor_mod = "hyper";
      c.cursor_hotkey = "F13";
    });
  });
  ASSERT_TRUE(n.node) << n.error;
  EXPECT_EQ(n.node->Hotkey().Names(), (std::pair<std::string, std::string>{"ctrl", "F12"}));
  EXPECT_EQ(applied.Last(), (std::pair<uint32_t, uint32_t>{core::ModCtrl, core::DefaultHotkey.key}));
  EXPECT_EQ(n.node->Hotkey().Text(), "Ctrl + F12");
}

TEST(Hotkey, SetValidatesStoresAndApplies) {
  struct Case {
    const char* os;
    const char* mod;
    const char* key;
    bool ok;
  } cases[] = {
      {"linux", "alt+shift", "ScrollLock", true},
      {"windows", "ctrl+alt", "Pause", true},
      {"linux", "ctrl", "Insert", true},
      {"darwin", "ctrl", "Pause", false},
      {"darwin", "ctrl", "ScrollLock", false},
      {"darwin", "ctrl", "Insert", false},
      {"darwin", "alt", "PageDown", true},
      {"linux", "meta", "F1", false},
      {"linux", "ctrl", "A", false},
      {"linux", "", "F1", false},
  };
  for (const auto& c : cases) {
    Applied applied;
    testing::TestNode n("n", "id-n", platform(applied, c.os));
    ASSERT_TRUE(n.node) << n.error;
    ASSERT_TRUE(n.node->Hotkey().Set("shift", "Home"));
    auto r = n.node->Hotkey().Set(c.mod, c.key);
    EXPECT_EQ(r.has_value(), c.ok) << c.os << " " << c.mod << " " << c.key;
    std::string mod, key;
    n.cfg->Read([&](const config::Config& cfg) {
      mod = cfg.cursor_mod;
      key = cfg.cursor_hotkey;
    });
    const std::string want_mod = c.ok ? c.mod : "shift";
    const std::string want_key = c.ok ? c.key : "Home";
    EXPECT_EQ(mod, want_mod) << c.key;
    EXPECT_EQ(key, want_key) << c.key;
    EXPECT_EQ(applied.Last(),
              (std::pair<uint32_t, uint32_t>{health::FindHotkeyMod(want_mod)->bits, keymap::FromName(want_key)}));
  }
  // The refusal texts.
  testing::TestNode n("n", "id-n");
  ASSERT_TRUE(n.node);
  EXPECT_EQ(n.node->Hotkey().Set("meta", "F1").error().Text(), i18n::T("고를 수 없는 조합 키입니다"));
  EXPECT_EQ(n.node->Hotkey().Set("ctrl", "Q").error().Text(), i18n::T("고를 수 없는 키입니다"));
}

TEST(Hotkey, MacOnlyKeysStoredOnAMacFallBackToF12) {
  Applied applied;
  testing::TestNode n("n", "id-n", [&](settings::Options& o) {
    platform(applied, "darwin")(o);
    (void)o.Config->Update([](config::Config& c) {
      c.cursor_mod = "alt";
      c.cursor_hotkey = "Pause";
    });
  });
  ASSERT_TRUE(n.node) << n.error;
  EXPECT_EQ(n.node->Hotkey().Names(), (std::pair<std::string, std::string>{"alt", "F12"}));
  EXPECT_EQ(n.node->Hotkey().Text(), "Option + F12");
}

TEST(Hotkey, Labels) {
  EXPECT_EQ(health::ModLabelFor("alt+shift", "linux"), "Alt + Shift");
  EXPECT_EQ(health::ModLabelFor("alt+shift", "darwin"), "Option + Shift");
  EXPECT_EQ(health::ModLabelFor("ctrl+alt", "windows"), "Ctrl + Alt");
  EXPECT_EQ(health::ModLabelFor("ctrl+fn", "linux"), "Ctrl + fn");
  const auto choices = health::ModChoicesFor("linux");
  ASSERT_EQ(choices.size(), health::kHotkeyMods.size());
  EXPECT_EQ(choices[5].Value, "alt+shift");
  EXPECT_EQ(choices[5].Label, "Alt + Shift");
  Applied applied;
  testing::TestNode n("n", "id-n", platform(applied, "linux"));
  ASSERT_TRUE(n.node);
  ASSERT_TRUE(n.node->Hotkey().Set("ctrl+shift", "ScrollLock"));
  EXPECT_EQ(n.node->Hotkey().Text(), "Ctrl + Shift + Scroll Lock");
}

}  // namespace
}  // namespace app
