#include "entry/defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "netx/codes.h"

namespace entry {
namespace {

TEST(FillDefaults, SwitchesOnAndFillsIdentity) {
  config::Config c;
  c.control_others = false;
  c.allow_remote = false;
  c.cursor_key = false;
  c.auto_update = false;  // a stored false stays
  c.clip_share = false;
  fillDefaults(c);
  EXPECT_EQ(c.control_others, true);
  EXPECT_EQ(c.allow_remote, true);
  EXPECT_EQ(c.cursor_key, true);
  EXPECT_EQ(c.auto_update, false);
  EXPECT_EQ(c.clip_share, false);
  EXPECT_EQ(c.auto_connect, true);
  EXPECT_EQ(c.drag_files, true);
  EXPECT_EQ(c.name, hostname());
  EXPECT_EQ(c.id.size(), 16u);
  EXPECT_EQ(c.port, 24850);
  EXPECT_TRUE(netx::IsCode(c.pair_code));
  EXPECT_EQ(c.group_id.size(), 16u);
  EXPECT_EQ(c.group_key.size(), 64u);
}

TEST(FillDefaults, KeepsWhatIsThere) {
  config::Config c;
  c.name = "desk";
  c.id = "0123456789abcdef";
  c.port = 24999;
  fillDefaults(c);
  EXPECT_EQ(c.name, "desk");
  EXPECT_EQ(c.id, "0123456789abcdef");
  EXPECT_EQ(c.port, 24999);
}

TEST(PrepareStart, HandsOverBeforeAnythingIsSaved) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kp-prepare-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "kestrelpass.json";

  {
    // A running copy answers: nothing is written, and it was asked on the
    // port this start would use.
    // Nor does the start go on: its log, which is the running copy's, is
    // not touched.
    config::Config c(file);
    int asked = 0;
    bool went_on = false;
    EXPECT_TRUE(prepareStart(
        c, false, 25001,
        [&](int port) {
          asked = port;
          return true;
        },
        {}, [&] { went_on = true; }));
    EXPECT_EQ(asked, 25001);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(went_on);
  }
  {
    // Without -port the stored (or default) port is asked.
    config::Config c(file);
    int asked = 0;
    EXPECT_TRUE(prepareStart(c, false, 0, [&](int port) {
      asked = port;
      return true;
    }));
    EXPECT_EQ(asked, 24850);
    EXPECT_FALSE(fs::exists(file));
  }
  {
    // No running copy: the start goes on (its log starts before anything
    // is said about the save), and the filled record is saved with the new
    // port.
    config::Config c(file);
    bool went_on_unsaved = false;
    EXPECT_FALSE(prepareStart(
        c, false, 25002, [](int) { return false; }, {}, [&] { went_on_unsaved = !fs::exists(file); }));
    EXPECT_TRUE(went_on_unsaved);
    ASSERT_TRUE(fs::exists(file));
    auto loaded = config::Load(file);
    ASSERT_FALSE(loaded.error);
    loaded.config->Read([](const config::Config& r) {
      EXPECT_EQ(r.port, 25002);
      EXPECT_EQ(r.control_others, true);
      EXPECT_EQ(r.id.size(), 16u);
    });
  }
  {
    // No hand-over at all (console mode, or a command word).
    config::Config c(file);
    EXPECT_FALSE(prepareStart(c, false, 0, {}));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace entry
