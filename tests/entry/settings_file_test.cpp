// Where a program that runs from an AppImage keeps its settings: the same
// place whether the image is mounted read-only or unpacked into a folder
// that goes at the exit, never inside the image's folder.
#include "entry/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config/paths.h"
#include "fakes/files.h"

namespace entry {
namespace {

namespace fs = std::filesystem;

TEST(AppImageSettings, BothWaysOfRunningKeepOnePlaceOutsideTheImage) {
  testing_files::TempDir dir;
  const fs::path image = dir.Path() / "apps" / "KestrelPass-linux-x64.AppImage";
  const fs::path mounted = dir.Path() / "tmp" / ".mount_KestrelPass-abc123";
  const fs::path unpacked = dir.Path() / "tmp" / "appimage_extracted_KestrelPass-def456";
  const fs::path user = dir.Path() / "home" / ".config" / "KestrelPass" / config::kFileName;
  for (const fs::path& folder : {mounted / "usr" / "bin", unpacked / "usr" / "bin", image.parent_path()}) {
    fs::create_directories(folder);
  }
  // The mounted image is read-only; the unpacked one is writable.
  ::chmod(mounted.c_str(), 0555);
  struct Case {
    const char* what;
    fs::path self;
    fs::path appdir;
    fs::path user_path;
    fs::path want;
  } cases[] = {
      {"mounted", mounted / "usr/bin/KestrelPass", mounted, user, user},
      {"unpacked", unpacked / "usr/bin/KestrelPass", unpacked, user, user},
      {"unpacked, named with a trailing slash", unpacked / "usr/bin/KestrelPass", unpacked.string() + "/", user, user},
      {"the image's folder itself", unpacked, unpacked, user, user},
      {"no configuration folder",
       unpacked / "usr/bin/KestrelPass",
       unpacked,
       {},
       image.parent_path() / config::kFileName},
      {"another image's variables", dir.Path() / "elsewhere/KestrelPass", unpacked, user, {}},
      {"a folder whose name begins alike", fs::path(unpacked.string() + "-2") / "KestrelPass", unpacked, user, {}},
      {"no image", unpacked / "usr/bin/KestrelPass", {}, user, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(user.parent_path());
    const fs::path got = appImageSettingsPath(c.self, c.appdir.string(), image.string(), c.user_path);
    EXPECT_EQ(got, c.want);
    // The user's folder is made for the first save.
    if (c.want == user) {
      EXPECT_TRUE(fs::is_directory(user.parent_path()));
    }
  }
  ::chmod(mounted.c_str(), 0755);
}

// A user folder that cannot be made counts as none: the settings go beside
// the AppImage file where that folder can be written, else to the spare
// folder, and the folder that could not be made is reported.
TEST(AppImageSettings, AUserFolderThatCannotBeMadeCountsAsNone) {
  testing_files::TempDir dir;
  const fs::path unpacked = dir.Path() / "tmp" / "appimage_extracted_KestrelPass-def456";
  fs::create_directories(unpacked / "usr" / "bin");
  fs::create_directories(dir.Path() / "apps");
  { std::ofstream(dir.Path() / "home") << "not a folder"; }
  const fs::path user = dir.Path() / "home" / ".config" / "KestrelPass" / config::kFileName;
  const fs::path spare = dir.Path() / "spare";
  struct Case {
    const char* what;
    fs::path image;
    fs::path want;
  } cases[] = {
      {"beside the AppImage file", dir.Path() / "apps" / "KestrelPass-linux-x64.AppImage",
       dir.Path() / "apps" / config::kFileName},
      // Root writes everywhere: the folder nobody can write in is one that
      // is not there.
      {"an AppImage folder nobody can write in: the spare folder", dir.Path() / "gone" / "KestrelPass.AppImage",
       spare / config::kFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<config::Unmade> unmade;
    EXPECT_EQ(appImageSettingsPath(unpacked / "usr/bin/KestrelPass", unpacked.string(), c.image.string(), user, &unmade,
                                   spare),
              c.want);
    ASSERT_TRUE(unmade.has_value());
    EXPECT_EQ(unmade->dir, user.parent_path());
  }
}

}  // namespace
}  // namespace entry
