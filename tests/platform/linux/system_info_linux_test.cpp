#include "platform/linux/system_info_linux.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/scoped_env.h"

namespace {

using testing_env::ScopedEnv;
using testing_env::TempDir;

TEST(OSName, ReadFromOsRelease) {
  struct Case {
    const char* what;
    const char* file;
    const char* want;
  };
  const Case cases[] = {
      {"quoted name and version", "NAME=\"Ubuntu\"\nVERSION_ID='24.04'\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\n",
       "Ubuntu 24.04"},
      {"only a pretty name", "PRETTY_NAME=\"Debian GNU/Linux 12\"\n", "Linux"},
      {"no version", "NAME=Arch Linux\nID=arch\n", "Arch Linux"},
      {"a later line replaces an earlier one", "NAME=First\nNAME=Second\nVERSION_ID=1\nVERSION_ID=\n", "Second"},
      {"every surrounding quote goes, inner ones stay", "NAME=\"'Fedora \"Linux\"'\"\nVERSION_ID=\"40\"", "Fedora \"Linux 40"},
      {"lines without = and CR LF ends", "# comment\r\nNAME=Mint\r\njunk\r\nVERSION_ID=22\r\n", "Mint 22"},
      {"the key is the text before the first =", "NAME=a=b\n", "a=b"},
      {"an empty name", "NAME=\"\"\nVERSION_ID=3\n", "Linux"},
      {"an empty file", "", "Linux"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const auto path = dir.Write("os-release", c.file);
    EXPECT_EQ(platform::OSName(path.string()), c.want) << c.what;
  }
  EXPECT_EQ(platform::OSName((dir.Path() / "missing").string()), "Linux");
  EXPECT_EQ(platform::OSName(dir.Str()), "Linux");  // a folder, not a file
}

class UserDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", home_.Str()).Unset("XDG_CONFIG_HOME");
    home_.Mkdir("Stuff");
    home_.Mkdir("My Downloads");
  }
  // Writes the user-dirs.dirs of the default configuration folder.
  void Dirs(const std::string& text) { home_.Write(".config/user-dirs.dirs", text); }
  std::string Home(const std::string& rel) { return (home_.Path() / rel).string(); }

  TempDir home_;
  TempDir other_;
  ScopedEnv env_;
};

TEST_F(UserDirs, DownloadsFolderFromTheFile) {
  struct Case {
    const char* what;
    std::string file;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"an existing folder under $HOME", "XDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n", Home("Stuff")},
      {"a name with a space", "XDG_DOWNLOAD_DIR=\"$HOME/My Downloads\"\n", Home("My Downloads")},
      {"white space around the line", "  \tXDG_DOWNLOAD_DIR=\"$HOME/Stuff\"  \r\n", Home("Stuff")},
      {"an absolute path", "XDG_DOWNLOAD_DIR=\"" + other_.Str() + "\"\n", other_.Str()},
      {"a missing folder falls back", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n", Home("Downloads")},
      {"a missing folder, then an existing one", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\nXDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n",
       Home("Stuff")},
      {"other keys do not count", "XDG_DESKTOP_DIR=\"$HOME/Stuff\"\n# XDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n",
       Home("Downloads")},
      // Relative to whatever folder the program runs in: not a place for
      // received files, and not allowed by the file's format.
      {"a relative value is skipped", "XDG_DOWNLOAD_DIR=\"Stuff\"\n", Home("Downloads")},
      {"an empty value", "XDG_DOWNLOAD_DIR=\"\"\n", Home("Downloads")},
  };
  for (const Case& c : cases) {
    Dirs(c.file);
    EXPECT_EQ(platform::DownloadsDir(), c.want) << c.what;
  }
}

TEST_F(UserDirs, TheConfigurationFolder) {
  // XDG_CONFIG_HOME when set to an absolute path.
  other_.Write("user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n");
  Dirs("XDG_DOWNLOAD_DIR=\"$HOME/My Downloads\"\n");
  env_.Set("XDG_CONFIG_HOME", other_.Str());
  EXPECT_EQ(platform::DownloadsDir(), Home("Stuff"));
  // A relative one is ignored in favour of ~/.config.
  env_.Set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(platform::DownloadsDir(), Home("My Downloads"));
  // No file at all.
  env_.Set("XDG_CONFIG_HOME", (other_.Path() / "none").string());
  EXPECT_EQ(platform::DownloadsDir(), Home("Downloads"));
}

TEST_F(UserDirs, DesktopFallsBackToTheHomeFolder) {
  Dirs("XDG_DESKTOP_DIR=\"$HOME/Stuff\"\n");
  EXPECT_EQ(platform::DesktopDir(), Home("Stuff"));
  Dirs("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
  EXPECT_EQ(platform::DesktopDir(), home_.Str());
  home_.Mkdir("Desktop");
  EXPECT_EQ(platform::DesktopDir(), Home("Desktop"));
}

TEST_F(UserDirs, WithoutHOMEThePasswordEntryIsTheHome) {
  env_.Unset("HOME");
  const std::string home = platform::HomeDir();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.front(), '/');
  EXPECT_EQ(platform::DownloadsDir().rfind(home, 0), 0u);
}

}  // namespace
