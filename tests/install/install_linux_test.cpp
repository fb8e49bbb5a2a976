// The per-user install on a temporary home: paths, desktop entries, file
// modes, the AppImage cases, relaunching and stopping a running copy.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/files.h"
#include "fakes/temp_home.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "install/install_files.h"

namespace install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Put(const fs::path& path, const std::string& text, unsigned mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Every regular file under `root`, relative, with its contents.
std::map<std::string, std::string> Files(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = testing_files::ReadFile(e.path());
  return out;
}

// A fresh home with the install's environment variables pointed into it,
// restored afterwards.
class InstallHome : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Ok());
    root_ = temp_.Root();
    home_ = temp_.Home();
  }

  // A program file to install, with the given contents.
  fs::path Program(const std::string& where, const std::string& text = "#!/bin/sh\nexit 0\n") {
    const fs::path p = root_ / where;
    Put(p, text, 0755);
    return p;
  }

  testing_env::TempHome temp_{"kp-install-"};
  fs::path root_;
  fs::path home_;
};

TEST_F(InstallHome, PathsFollowTheEnvironment) {
  EXPECT_EQ(Dir(), (home_ / ".local/share/KestrelPass").string());
  EXPECT_EQ(InstalledProgram(), (home_ / ".local/share/KestrelPass/KestrelPass").string());
  EXPECT_EQ(DesktopFile(), (home_ / ".local/share/applications/kestrelpass.desktop").string());
  EXPECT_EQ(IconFile(), (home_ / ".local/share/icons/hicolor/512x512/apps/kestrelpass.png").string());
  EXPECT_EQ(AutostartFile(), (home_ / ".config/autostart/kestrelpass.desktop").string());
  EXPECT_TRUE(Supported());

  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("XDG_CONFIG_HOME", "/conf", 1);
  EXPECT_EQ(Dir(), "/data/KestrelPass");
  EXPECT_EQ(DesktopFile(), "/data/applications/kestrelpass.desktop");
  EXPECT_EQ(AutostartFile(), "/conf/autostart/kestrelpass.desktop");

  // Relative base folders do not count: the install would land wherever
  // the program happened to be started.
  ::setenv("XDG_DATA_HOME", "data", 1);
  ::setenv("XDG_CONFIG_HOME", "conf", 1);
  EXPECT_EQ(Dir(), (home_ / ".local/share/KestrelPass").string());
  EXPECT_EQ(AutostartFile(), (home_ / ".config/autostart/kestrelpass.desktop").string());
}

TEST(DesktopEntryText, ExecValueIsQuotedAndEscaped) {
  struct Case {
    std::string program;
    std::string args;
    std::string exec;
  };
  const std::vector<Case> cases = {
      {"/opt/KestrelPass", "", R"("/opt/KestrelPass")"},
      {"/opt/Kestrel Pass", "-tray", R"("/opt/Kestrel Pass" -tray)"},
      // A quote gets the Exec backslash, which the string rules then double.
      {R"(/a"b)", "", R"("/a\\"b")"},
      {"/a$HOME/`id`", "", R"("/a\\$HOME/\\`id\\`")"},
      {R"(/a\b)", "", R"("/a\\\\b")"},
      {"/100%/x", "", R"("/100%%/x")"},
      // A line break stays inside the value.
      {"/a\nExec=/bin/evil", "", R"("/a\nExec=/bin/evil")"},
      {"/a\r\tb", "", R"("/a\r\tb")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecValue(c.program, c.args), c.exec) << c.program;
    const std::string entry = DesktopEntry(c.program, c.args, "");
    // Whatever the path holds, the entry has its ten fixed lines and no more.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 9) << c.program;
    EXPECT_NE(entry.find("\nExec=" + c.exec + "\n"), std::string::npos) << entry;
  }
}

TEST_F(InstallHome, InstallWritesTheGoldenFilesWithTheirModes) {
  const fs::path self = Program("dl/KestrelPass-linux-x64", "PROGRAM");
  Put(root_ / "dl/KestrelPass.exe", "EXE", 0600);
  Put(root_ / "dl/KestrelPass_1.2_macOS.zip", "MAC", 0600);
  Put(root_ / "dl/unrelated.txt", "NO");
  Put(root_ / "dl/kestrelpass.json", "{\"port\":1}", 0644);
  Put(home_ / ".config/autostart/kestrelpass.desktop", "old");
  ::chmod((home_ / ".config/autostart").c_str(), 0700);
  const unsigned autostart_mode = 0700;

  // A strict umask changes none of the modes.
  const mode_t umask_was = ::umask(077);
  auto installed = Install({.self = self.string(),
                            .files_dir = (root_ / "dl").string(),
                            .settings = (root_ / "dl/kestrelpass.json").string(),
                            .version = "1.4.0",
                            .icon_png = "PNG"});
  ::umask(umask_was);
  ASSERT_TRUE(installed) << installed.error().Text();
  const fs::path dir = home_ / ".local/share/KestrelPass";
  EXPECT_EQ(installed->program, (dir / "KestrelPass").string());
  EXPECT_FALSE(installed->warning);

  // The comment is written in the current language.
  const std::string comment(i18n::T("여러 컴퓨터를 키보드·마우스 하나로"));
  const std::string menu = "[Desktop Entry]\nType=Application\nName=KestrelPass\nComment=" + comment +
                           "\n"
                           "Exec=\"" +
                           (dir / "KestrelPass").string() +
                           "\"\nIcon=kestrelpass\nTerminal=false\nCategories=Utility;\nStartupNotify=false\n"
                           "X-KestrelPass-Version=1.4.0\n";
  const std::string autostart = "[Desktop Entry]\nType=Application\nName=KestrelPass\nComment=" + comment +
                                "\n"
                                "Exec=\"" +
                                (dir / "KestrelPass").string() +
                                "\" -tray\nIcon=kestrelpass\nTerminal=false\nCategories=Utility;\nStartupNotify=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
  struct Want {
    fs::path path;
    std::string text;
    unsigned mode;
  };
  const std::vector<Want> wants = {
      {dir / "KestrelPass", "PROGRAM", 0755},
      {dir / "KestrelPass.exe", "EXE", 0755},
      {dir / "KestrelPass_1.2_macOS.zip", "MAC", 0755},
      {dir / "kestrelpass.json", "{\"port\":1}", 0600},
      {home_ / ".local/share/icons/hicolor/512x512/apps/kestrelpass.png", "PNG", 0644},
      {home_ / ".local/share/applications/kestrelpass.desktop", menu, 0644},
      {home_ / ".config/autostart/kestrelpass.desktop", autostart, 0644},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(testing_files::ReadFile(w.path), w.text) << w.path;
    EXPECT_EQ(ModeOf(w.path), w.mode) << w.path;
  }
  EXPECT_FALSE(fs::exists(dir / "unrelated.txt"));
  for (const fs::path& folder :
       {dir, home_ / ".local", home_ / ".local/share/applications", home_ / ".local/share/icons/hicolor/512x512/apps"})
    EXPECT_EQ(ModeOf(folder), 0755u) << folder;
  // The autostart folder existed already and keeps its mode.
  EXPECT_EQ(ModeOf(home_ / ".config/autostart"), autostart_mode);
  EXPECT_TRUE(Installed(installed->program));
  EXPECT_FALSE(Installed(self.string()));
  EXPECT_TRUE(AutoStart());
}

TEST_F(InstallHome, ASecondInstallKeepsTheInstalledSettingsAndReplacesTheProgram) {
  Put(root_ / "a/kestrelpass.json", "first");
  Put(root_ / "b/kestrelpass.json", "second");
  ASSERT_TRUE(
      Install({.self = Program("a/KestrelPass", "v1").string(), .settings = (root_ / "a/kestrelpass.json").string()}));
  ASSERT_TRUE(
      Install({.self = Program("b/KestrelPass", "v2").string(), .settings = (root_ / "b/kestrelpass.json").string()}));
  const fs::path dir = home_ / ".local/share/KestrelPass";
  EXPECT_EQ(testing_files::ReadFile(dir / "kestrelpass.json"), "first");
  EXPECT_EQ(testing_files::ReadFile(dir / "KestrelPass"), "v2");
  // Installing the installed copy over itself changes nothing.
  ASSERT_TRUE(Install({.self = (dir / "KestrelPass").string(), .files_dir = dir.string()}));
  EXPECT_EQ(testing_files::ReadFile(dir / "KestrelPass"), "v2");
  // No autostart entry existed, so none was made.
  EXPECT_FALSE(AutoStart());
  EXPECT_FALSE(fs::exists(dir / "KestrelPass.new"));
}

TEST_F(InstallHome, UninstallRemovesExactlyWhatInstallWrote) {
  // Other programs' entries live beside ours and must stay.
  Put(home_ / ".local/share/applications/other.desktop", "other");
  Put(home_ / ".config/autostart/other.desktop", "other");
  Put(home_ / ".local/share/icons/hicolor/512x512/apps/other.png", "other");
  const auto before = Files(home_);

  Put(root_ / "dl/KestrelPass.exe", "EXE");
  ASSERT_TRUE(
      Install({.self = Program("dl/KestrelPass").string(), .files_dir = (root_ / "dl").string(), .icon_png = "PNG"}));
  ASSERT_TRUE(SetAutoStart(true, InstalledProgram()));
  EXPECT_EQ(Files(home_).size(), before.size() + 5);

  ASSERT_TRUE(Uninstall());
  ASSERT_TRUE(RemoveFilesLater());
  EXPECT_EQ(Files(home_), before);
  EXPECT_FALSE(fs::exists(Dir()));
  // Both again on nothing: no failure.
  EXPECT_TRUE(Uninstall());
  EXPECT_TRUE(RemoveFilesLater());
}

TEST_F(InstallHome, AutoStartSwitchesOnAndOff) {
  EXPECT_TRUE(SetAutoStart(false, "/x"));  // nothing to remove
  ASSERT_TRUE(SetAutoStart(true, "/opt/KestrelPass"));
  const std::string entry = testing_files::ReadFile(AutostartFile());
  EXPECT_NE(entry.find("\nExec=\"/opt/KestrelPass\" -tray\n"), std::string::npos);
  EXPECT_TRUE(entry.ends_with("\nX-GNOME-Autostart-enabled=true\n"));
  EXPECT_EQ(entry.find("X-KestrelPass-Version"), std::string::npos);
  EXPECT_EQ(ModeOf(AutostartFile()), 0644u);
  EXPECT_TRUE(AutoStart());
  ASSERT_TRUE(SetAutoStart(false, "/opt/KestrelPass"));
  EXPECT_FALSE(AutoStart());
}

TEST_F(InstallHome, LaunchPathNamesTheAppImageOnlyForItsOwnFiles) {
  const fs::path appimage = Program("KestrelPass.AppImage");
  const fs::path appdir = root_ / "mnt";
  fs::create_directories(appdir / "usr/bin");
  struct Case {
    const char* what;
    std::optional<std::string> appimage, appdir;
    std::string program;
    std::string want;
  };
  const std::string inside = (appdir / "usr/bin/KestrelPass").string();
  const std::vector<Case> cases = {
      {"inside", appimage.string(), appdir.string(), inside, appimage.string()},
      {"inside, unnormalised", appimage.string(), appdir.string() + "/", (appdir / "usr/../usr/bin/x").string(),
       appimage.string()},
      {"outside", appimage.string(), appdir.string(), "/opt/KestrelPass", "/opt/KestrelPass"},
      {"sibling with a common prefix", appimage.string(), appdir.string(), appdir.string() + "2/KestrelPass",
       appdir.string() + "2/KestrelPass"},
      {"through ..", appimage.string(), appdir.string(), (appdir / "../KestrelPass").string(),
       (appdir / "../KestrelPass").string()},
      {"no APPDIR", appimage.string(), std::nullopt, inside, inside},
      {"no APPIMAGE", std::nullopt, appdir.string(), inside, inside},
      {"APPIMAGE missing", (root_ / "gone").string(), appdir.string(), inside, inside},
      {"APPIMAGE a folder", appdir.string(), appdir.string(), inside, inside},
  };
  for (const Case& c : cases) {
    c.appimage ? (void)::setenv("APPIMAGE", c.appimage->c_str(), 1) : (void)::unsetenv("APPIMAGE");
    c.appdir ? (void)::setenv("APPDIR", c.appdir->c_str(), 1) : (void)::unsetenv("APPDIR");
    EXPECT_EQ(LaunchPath(c.program), c.want) << c.what;
  }
}

TEST_F(InstallHome, InstallingFromAnAppImageNamesTheInstalledCopy) {
  const fs::path appimage = Program("KestrelPass.AppImage", "IMAGE");
  const fs::path inside = Program("mnt/usr/bin/KestrelPass", "MOUNTED");
  ::setenv("APPIMAGE", appimage.c_str(), 1);
  ::setenv("APPDIR", (root_ / "mnt").c_str(), 1);

  // Start at login switched on from the mounted copy names the AppImage.
  ASSERT_TRUE(SetAutoStart(true, inside.string()));
  EXPECT_NE(testing_files::ReadFile(AutostartFile()).find("\nExec=\"" + appimage.string() + "\" -tray\n"),
            std::string::npos);

  auto installed = Install({.self = inside.string()});
  ASSERT_TRUE(installed);
  EXPECT_EQ(testing_files::ReadFile(installed->program), "MOUNTED");
  const std::string exec = "\nExec=\"" + installed->program + "\"";
  EXPECT_NE(testing_files::ReadFile(DesktopFile()).find(exec + "\n"), std::string::npos);
  EXPECT_NE(testing_files::ReadFile(AutostartFile()).find(exec + " -tray\n"), std::string::npos);
}

TEST(AppImageEnv, OnlyTheRunTimesVariablesAreDropped) {
  const std::vector<std::string> env = {"PATH=/bin", "APPIMAGE=/a", "OWD=/w",         "APPDIR_X=keep", "ARGV0=x",
                                        "APPDIR=/m", "APPDIR",      "HOME=/h=APPDIR", "X=APPIMAGE=1"};
  const std::vector<std::string> want = {"PATH=/bin", "APPDIR_X=keep", "HOME=/h=APPDIR", "X=APPIMAGE=1"};
  EXPECT_EQ(WithoutAppImageEnv(env), want);
}

// Waits for `path` to appear; the relaunched program writes it last.
bool AppearsWithin(const fs::path& path, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(InstallHome, ARelaunchedProgramStartsDetachedWithoutTheAppImageVariables) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  const fs::path helper = Program("bin/helper",
                                  "#!/bin/sh\n"
                                  "env > \"$1/env\"\n"
                                  "pwd > \"$1/cwd\"\n"
                                  "printf '%s\\n' \"$@\" > \"$1/args\"\n"
                                  "cut -d' ' -f6 /proc/$$/stat > \"$1/sid\"\n"
                                  "echo $$ > \"$1/pid\"\n"
                                  "touch \"$1/done\"\n");
  ::setenv("APPIMAGE", (root_ / "elsewhere.AppImage").c_str(), 1);
  ::setenv("APPDIR", (root_ / "elsewhere").c_str(), 1);
  ::setenv("OWD", "/", 1);
  ::setenv("ARGV0", "x", 1);
  std::optional<testing_env::ScopedEnv> mark(std::in_place, "KP_RELAUNCH_MARK", "kept");

  ASSERT_TRUE(RelaunchArgs(helper.string(), {out.string(), "two words"}));
  ASSERT_TRUE(AppearsWithin(out / "done", 30s));
  mark.reset();

  const std::string env = "\n" + testing_files::ReadFile(out / "env");
  for (const char* name : {"APPIMAGE=", "APPDIR=", "OWD=", "ARGV0="})
    EXPECT_EQ(env.find(std::string("\n") + name), std::string::npos) << name;
  EXPECT_NE(env.find("\nKP_RELAUNCH_MARK=kept\n"), std::string::npos);
  EXPECT_EQ(testing_files::ReadFile(out / "cwd"), (root_ / "bin").string() + "\n");
  EXPECT_EQ(testing_files::ReadFile(out / "args"), out.string() + "\ntwo words\n");
  // A session of its own: the shell leads it.
  EXPECT_EQ(testing_files::ReadFile(out / "sid"), testing_files::ReadFile(out / "pid"));
  EXPECT_NE(std::stol(testing_files::ReadFile(out / "sid")), static_cast<long>(::getsid(0)));
}

TEST_F(InstallHome, RelaunchingAMissingProgramFails) { EXPECT_FALSE(Relaunch((root_ / "no-such-program").string())); }

// A loopback listener on a free port.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

TEST(StopRunning, ReturnsAtOnceWhenNothingListens) {
  int port = 0;
  {
    Listener l;
    port = l.port;
  }
  // With a wait far beyond any test's patience, only an early end passes.
  StopRunning(port, {.request_timeout = 2s, .probe_timeout = 150ms, .probe_pause = 1h, .probes = 40});
  SUCCEED();
}

TEST(StopRunning, SendsTheQuitRequestAndWaitsForThePortToClose) {
  Listener l;
  std::string request;
  std::thread server([&] {
    const int c = ::accept(l.fd, nullptr, nullptr);
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nok\n";
    (void)::write(c, answer.data(), answer.size());
    ::close(c);
    // The copy quits: its port stops answering.
    l.Close();
  });
  StopRunning(l.port, {.request_timeout = 30s, .probe_timeout = 5s, .probe_pause = 10ms, .probes = 1000});
  server.join();
  EXPECT_TRUE(request.starts_with("POST /quit HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("\r\nX-KestrelPass: quit\r\n"), std::string::npos) << request;
}

}  // namespace
}  // namespace install
