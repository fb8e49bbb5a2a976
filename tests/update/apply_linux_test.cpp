// Applying a downloaded release: to a program inside an AppImage, to the
// installed copy through a fake AppImage that extracts, omits its program
// or fails and through a real one, and the refusals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fakes/files.h"
#include "fakes/temp_home.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "update/apply.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Put(const fs::path& path, const std::string& text, unsigned mode = 0755) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The SHA-256 of "NEWIMG".
constexpr const char* kNewImgSha = "8fab593492b77611b7e60fa1f084f818a6d9327617ea365637629df76cbfb916";

class Apply : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Ok());
    root_ = temp_.Root();
    dl_ = root_ / "dl";
    fs::create_directories(dl_);
    ::chmod(dl_.c_str(), 0700);
  }

  // The installed copy, holding "OLD".
  std::string Installed() {
    Put(install::InstalledProgram(), "OLD");
    return install::InstalledProgram();
  }
  // The "extract-" folders left in the download folder.
  int Leftovers() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dl_)) n += e.path().filename().string().starts_with("extract-");
    return n;
  }

  testing_env::TempHome temp_{"kp-update-"};
  fs::path root_;
  fs::path dl_;
};

TEST_F(Apply, AnAppImageIsReplacedByTheDownload) {
  const fs::path image = root_ / "KestrelPass.AppImage";
  Put(image, "OLDIMG", 0700);
  const fs::path self = root_ / "mnt/usr/bin/KestrelPass";
  Put(self, "MOUNTED");
  ::setenv("APPIMAGE", image.c_str(), 1);
  ::setenv("APPDIR", (root_ / "mnt").c_str(), 1);
  EXPECT_EQ(AppImageOf(self.string()), image.string());
  EXPECT_EQ(AppImageOf((root_ / "mnt").string()), image.string());
  EXPECT_EQ(AppImageOf((root_ / "elsewhere").string()), "");
  EXPECT_TRUE(Supported(self.string()));

  Put(dl_ / "new.AppImage", "NEWIMG", 0600);
  auto pending = Prepare({}, (dl_ / "new.AppImage").string(), self.string(), kNewImgSha);
  ASSERT_TRUE(pending) << pending.error().Text();
  EXPECT_EQ(pending->exe, self.string());
  EXPECT_EQ(testing_files::ReadFile(image), "NEWIMG");
  EXPECT_EQ(ModeOf(image), 0755u);
  EXPECT_EQ(testing_files::ReadFile(self), "MOUNTED");

  // The AppImage file gone: no longer inside one.
  fs::remove(image);
  EXPECT_EQ(AppImageOf(self.string()), "");
  EXPECT_FALSE(Supported(self.string()));
}

TEST_F(Apply, TheInstalledCopyTakesTheExtractedProgram) {
  struct Case {
    const char* what;
    std::string script;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"extracts",
       "#!/bin/sh\n[ \"$1\" = --appimage-extract ] && [ \"$2\" = usr/bin/KestrelPass ] || exit 9\n"
       "mkdir -p squashfs-root/usr/bin && printf NEW > squashfs-root/usr/bin/KestrelPass\n",
       ""},
      {"omits", "#!/bin/sh\nmkdir -p squashfs-root/usr\n",
       std::string(i18n::T("받은 파일 안에 KestrelPass가 없습니다"))},
      {"fails", "#!/bin/sh\necho '  broken image  ' >&2\nexit 3\n", "appimage-extract: exit status 3: broken image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string self = Installed();
    EXPECT_TRUE(Supported(self));
    Put(dl_ / "new.AppImage", c.script, 0600);
    auto pending = Prepare({}, (dl_ / "new.AppImage").string(), self, "");
    if (c.error.empty()) {
      ASSERT_TRUE(pending) << pending.error().Text();
      EXPECT_EQ(pending->exe, self);
      EXPECT_EQ(testing_files::ReadFile(self), "NEW");
      EXPECT_EQ(ModeOf(self), 0755u);
    } else {
      ASSERT_FALSE(pending);
      EXPECT_EQ(pending.error().Text(), c.error);
      EXPECT_EQ(testing_files::ReadFile(self), "OLD");
    }
    EXPECT_EQ(Leftovers(), 0);
    EXPECT_FALSE(fs::exists(self + ".new"));
  }
}

// The release AppImage as the build makes it: its runtime takes out only
// usr/bin/KestrelPass, which replaces the installed copy.
TEST_F(Apply, TheInstalledCopyTakesTheProgramOfARealAppImage) {
  const std::string self = Installed();
  fs::copy_file(KP_TEST_APPIMAGE, dl_ / "new.AppImage");
  ::chmod((dl_ / "new.AppImage").c_str(), 0600);
  auto pending = Prepare({}, (dl_ / "new.AppImage").string(), self, "");
  ASSERT_TRUE(pending) << pending.error().Text();
  EXPECT_EQ(pending->exe, self);
  EXPECT_EQ(testing_files::ReadFile(self), "NEW");
  EXPECT_EQ(ModeOf(self), 0755u);
  EXPECT_EQ(Leftovers(), 0);
}

TEST_F(Apply, CancellingStopsTheExtraction) {
  const std::string self = Installed();
  const fs::path mark = root_ / "extracting";
  Put(dl_ / "new.AppImage", "#!/bin/sh\ntouch '" + mark.string() + "'\nexec sleep 1000\n", 0600);
  std::stop_source stop;
  std::jthread canceller([&] {
    while (!fs::exists(mark)) std::this_thread::sleep_for(10ms);
    stop.request_stop();
  });
  auto pending = Prepare(stop.get_token(), (dl_ / "new.AppImage").string(), self, "");
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().Text().starts_with("appimage-extract: ")) << pending.error().Text();
  EXPECT_EQ(testing_files::ReadFile(self), "OLD");
  EXPECT_EQ(Leftovers(), 0);
}

TEST_F(Apply, Refusals) {
  const std::string self = Installed();
  // A loose program file cannot update itself.
  Put(root_ / "loose/KestrelPass", "LOOSE");
  Put(dl_ / "new.AppImage", "NEWIMG", 0600);
  EXPECT_FALSE(Supported((root_ / "loose/KestrelPass").string()));
  auto loose = Prepare({}, (dl_ / "new.AppImage").string(), (root_ / "loose/KestrelPass").string(), "");
  ASSERT_FALSE(loose);
  EXPECT_EQ(loose.error().Text(), std::string(i18n::T("이 실행 방식에서는 자동 업데이트를 할 수 없습니다")));

  // A file whose hash no longer matches is neither run nor copied.
  Put(dl_ / "new.AppImage", "CHANGED", 0600);
  auto changed = Prepare({}, (dl_ / "new.AppImage").string(), self, kNewImgSha);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().Text().find("changed after its check"), std::string::npos);

  // A file outside a private folder is refused.
  fs::create_directories(root_ / "open");
  ::chmod((root_ / "open").c_str(), 0755);
  Put(root_ / "open/new.AppImage", "NEWIMG", 0600);
  auto open = Prepare({}, (root_ / "open/new.AppImage").string(), self, "");
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().Text().find("not in a private folder"), std::string::npos);
  EXPECT_EQ(testing_files::ReadFile(self), "OLD");
}

}  // namespace
}  // namespace update
