#include "config/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/scoped_env.h"

namespace {

namespace fs = std::filesystem;
using testing_env::ScopedEnv;

unsigned modeOf(const fs::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kp-paths-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    for (auto& p : fs::recursive_directory_iterator(dir_, ec)) fs::permissions(p, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST(AppBundle, OnlyTheMacOSFolderOfABundle) {
  struct Case {
    const char* dir;
    const char* want;
  };
  const Case cases[] = {
      {"/Applications/KestrelPass.app/Contents/MacOS", "/Applications/KestrelPass.app"},
      {"/Applications/KestrelPass.app/Contents/MacOS/", "/Applications/KestrelPass.app"},
      {"/a/./K.app/Contents/MacOS", "/a/K.app"},
      {"/Applications/KestrelPass/Contents/MacOS", ""},
      {"/Applications/KestrelPass.app/Contents", ""},
      {"/Applications/KestrelPass.app/Contents/MacOS/bin", ""},
      {"/usr/local/bin", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::appBundle(c.dir), fs::path(c.want)) << c.dir;
  }
}

TEST(ExeDir, DevelopmentRunsUseTheWorkingFolder) {
  struct Case {
    const char* exe;
    const char* tree;
    const char* want;
  };
  const Case cases[] = {
      {"/opt/kp/KestrelPass", "/src/kp/build", "/opt/kp"},
      {"/src/kp/build/KestrelPass", "/src/kp/build", "/work"},
      {"/src/kp/build/debug/tests/x", "/src/kp/build/", "/work"},
      {"/src/kp/build2/KestrelPass", "/src/kp/build", "/src/kp/build2"},  // Only whole folder names match.
      {"/src/kp/buildKestrelPass", "/src/kp/build", "/src/kp"},
      {"/opt/kp/KestrelPass", "", "/opt/kp"},
      {"", "/src/kp/build", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config::exeDirFor(c.exe, c.tree, "/work"), fs::path(c.want)) << c.exe;
  }
  // This test program lies in its build tree.
  EXPECT_EQ(config::exeDir(), fs::current_path());
  EXPECT_EQ(config::FilesDir(), fs::current_path());
}

TEST_F(Paths, UserPathFollowsXdgThenHome) {
  std::string xdg = (dir_ / "xdg").string();
  std::string home = (dir_ / "home").string();
  {
    ScopedEnv a("XDG_CONFIG_HOME", xdg.c_str());
    ScopedEnv b("HOME", home.c_str());
    EXPECT_EQ(config::UserPath(), dir_ / "xdg" / "KestrelPass" / "kestrelpass.json");
  }
  {
    ScopedEnv a("XDG_CONFIG_HOME", "relative/xdg");  // Invalid by the XDG rules.
    ScopedEnv b("HOME", home.c_str());
    EXPECT_EQ(config::UserPath(), dir_ / "home" / ".config" / "KestrelPass" / "kestrelpass.json");
  }
  {
    ScopedEnv a("XDG_CONFIG_HOME", nullptr);
    ScopedEnv b("HOME", nullptr);
    EXPECT_EQ(config::UserPath(), fs::path());
  }
}

TEST_F(Paths, WritableProbeLeavesNothing) {
  EXPECT_TRUE(config::writable(dir_));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(config::writable(dir_ / "missing"));
  fs::path file = dir_ / "file";
  { std::ofstream(file) << "x"; }
  EXPECT_FALSE(config::writable(file));  // Not a folder.
}

TEST_F(Paths, DefaultPathBesideWritableProgram) {
  fs::path exe_dir = dir_ / "app";
  fs::create_directory(exe_dir);
  fs::path user = dir_ / "cfg" / "KestrelPass" / "kestrelpass.json";
  EXPECT_EQ(config::defaultPathFor(exe_dir, user), exe_dir / "kestrelpass.json");
  EXPECT_FALSE(fs::exists(dir_ / "cfg"));  // The user folder is left alone.
  EXPECT_EQ(config::defaultPathFor(exe_dir, {}), exe_dir / "kestrelpass.json");
}

// A program folder that cannot be written to sends the settings to the user
// folder, which is made with mode 0700. Root writes to read-only folders, so
// the unwritable folder is one that does not exist; without root a read-only
// folder is tried as well.
TEST_F(Paths, DefaultPathFallsBackToUserFolder) {
  std::vector<fs::path> unwritable = {dir_ / "gone"};
  if (geteuid() != 0) {
    fs::path ro = dir_ / "readonly";
    fs::create_directory(ro);
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    unwritable.push_back(ro);
  }
  for (const fs::path& exe_dir : unwritable) {
    SCOPED_TRACE(exe_dir);
    fs::remove_all(dir_ / "xdg");
    std::string xdg = (dir_ / "xdg").string();
    ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
    fs::path want = dir_ / "xdg" / "KestrelPass" / "kestrelpass.json";
    EXPECT_EQ(config::defaultPathFor(exe_dir, config::UserPath()), want);
    EXPECT_TRUE(fs::is_directory(want.parent_path()));
    EXPECT_EQ(modeOf(want.parent_path()), 0700u);
    EXPECT_EQ(modeOf(dir_ / "xdg"), 0700u);  // Missing parents too.
  }
  // An existing user folder keeps its mode.
  fs::permissions(dir_ / "xdg" / "KestrelPass", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::string xdg = (dir_ / "xdg").string();
  ScopedEnv env("XDG_CONFIG_HOME", xdg.c_str());
  config::defaultPathFor(dir_ / "gone", config::UserPath());
  EXPECT_EQ(modeOf(dir_ / "xdg" / "KestrelPass"), 0750u);
}

// A user folder that cannot be made (a home that does not exist and cannot
// be created, as a service account's /nonexistent) counts as none: the
// settings go to a place that keeps them, the same one at every start, and
// the folder that could not be made is reported. The home here is a plain
// file, which no user, root included, can make a folder in.
TEST_F(Paths, AUserFolderThatCannotBeMadeCountsAsNone) {
  { std::ofstream(dir_ / "home") << "not a folder"; }
  const fs::path user = dir_ / "home" / ".config" / "KestrelPass" / "kestrelpass.json";
  const fs::path gone = dir_ / "gone";  // a program folder nobody can write in
  fs::create_directories(dir_ / "planted-target");
  fs::create_directory_symlink(dir_ / "planted-target", dir_ / "planted");
  struct Case {
    const char* what;
    fs::path spare;
    fs::path want;
  } cases[] = {
      {"the spare folder, made private", dir_ / "spare", dir_ / "spare" / "kestrelpass.json"},
      {"the spare folder again, as the next start finds it", dir_ / "spare", dir_ / "spare" / "kestrelpass.json"},
      {"a spare folder planted as a link: beside the program", dir_ / "planted", gone / "kestrelpass.json"},
      {"no spare folder on this system: beside the program", {}, gone / "kestrelpass.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<config::Unmade> unmade;
    EXPECT_EQ(config::defaultPathFor(gone, user, &unmade, c.spare), c.want);
    ASSERT_TRUE(unmade.has_value());
    EXPECT_EQ(unmade->dir, user.parent_path());
    EXPECT_NE(unmade->error.Text().find("mkdir " + (dir_ / "home" / ".config").string()), std::string::npos)
        << unmade->error.Text();
  }
  EXPECT_EQ(modeOf(dir_ / "spare"), 0700u);
  EXPECT_TRUE(fs::is_empty(dir_ / "planted-target"));
  // A user folder that can be made is used, and nothing is reported.
  std::optional<config::Unmade> unmade;
  const fs::path home_user = dir_ / "real-home" / ".config" / "KestrelPass" / "kestrelpass.json";
  EXPECT_EQ(config::defaultPathFor(gone, home_user, &unmade, dir_ / "spare"), home_user);
  EXPECT_FALSE(unmade.has_value());
}

TEST_F(Paths, DefaultPathWithoutUserFolder) {
  EXPECT_EQ(config::defaultPathFor(dir_ / "gone", {}), dir_ / "gone" / "kestrelpass.json");
  EXPECT_EQ(config::defaultPathFor({}, {}), fs::path("kestrelpass.json"));
}

TEST_F(Paths, BundledProgramNeverKeepsSettingsBesideItself) {
  fs::path macos = dir_ / "KestrelPass.app" / "Contents" / "MacOS";
  fs::create_directories(macos);
  fs::path user = dir_ / "cfg" / "KestrelPass" / "kestrelpass.json";
  EXPECT_EQ(config::defaultPathFor(macos, user), user);
  EXPECT_TRUE(fs::is_directory(user.parent_path()));
  EXPECT_EQ(config::filesDirFor(macos), dir_ / "KestrelPass.app" / "Contents" / "Resources");
  EXPECT_EQ(config::filesDirFor("/opt/kp"), fs::path("/opt/kp"));
}

}  // namespace
