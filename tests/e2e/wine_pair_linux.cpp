#include "e2e/wine_pair_linux.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::chrono::milliseconds WineLimit() {
  const std::string s = Env("KP_WINE_LIMIT");
  const int seconds = s.empty() ? 180 : std::max(30, std::atoi(s.c_str()));
  return std::chrono::seconds(seconds);
}

bool WaitForWine(const std::function<bool()>& cond) { return WaitUntil(cond, WineLimit()); }

std::string WinPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string UnixLines(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

std::map<std::string, std::string> WineEnvOf(const fs::path& dir, const std::string& prefix,
                                             const std::string& display) {
  // The wine server keeps its socket and lock in a folder it makes under
  // the temporary folder: the test's own, which goes with the test.
  std::error_code ec;
  fs::create_directories(dir / "wine-tmp", ec);
  return {
      {"HOME", (dir / "wine-home").string()},
      {"TMPDIR", (dir / "wine-tmp").string()},
      {"PATH", "/usr/bin:/bin"},
      // wine reads the Unix arguments in the Unix locale: without a UTF-8
      // one a name such as "메모.txt" loses its high bits on the way in.
      {"LC_ALL", "C.UTF-8"},
      {"WINEPREFIX", prefix},
      // Quiet, unless KP_WINE_DEBUG asks wine for its own traces (wine's
      // WINEDEBUG channels) to find where an event went.
      {"WINEDEBUG", Env("KP_WINE_DEBUG").empty() ? "-all" : Env("KP_WINE_DEBUG")},
      // No .NET or Gecko installer dialogs, and no menu entries on this
      // computer for whatever the program makes.
      {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
      {"DISPLAY", display},
      {"KESTRELPASS_LANG", "ko"},
  };
}

int RunWineWith(const fs::path& dir, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& args, const std::string& label) {
  fs::create_directories(dir / "wine-home");
  std::string cmd = "env -i";
  for (const auto& [k, v] : env) cmd += " " + k + "='" + v + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >>'" + (dir / (label + ".out")).string() + "' 2>&1";
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The Windows program is a GUI-subsystem program: started through the
// command shell it writes to the shell's standard streams.
std::unique_ptr<Spawned> StartWindowsNode(const fs::path& dir, const std::map<std::string, std::string>& env,
                                          const std::string& wine, const std::string& program, const NodeSetup& n,
                                          const std::string& extra) {
  const fs::path home = dir / n.name;
  fs::create_directories(home);
  {
    std::string settings = Settings(n);
    settings.insert(settings.find('\n') + 1, "  \"move_method\": \"setcursorpos\",\n" + extra);
    std::ofstream(home / "kestrelpass.json") << settings;
  }
  SpawnSetup s;
  s.argv = {wine, "cmd", "/c", WinPath(program), "-console", "-config", WinPath(home / "kestrelpass.json")};
  s.env = env;
  s.cwd = home;
  s.out = dir / (n.name + ".out");
  s.input_pipe = true;
  return Spawned::Start(s);
}

std::string LinkedLine(const std::string& peer) { return "✔ '" + peer + "'와(과) 연결되었습니다."; }

namespace {

// What a node says when a peer quits, and when a link is lost.
constexpr const char* kQuitSaid = "': 상대 PC에서 KestrelPass를 종료했습니다";
constexpr const char* kLostSaid = "와(과) 연결이 끊어졌습니다.";

}  // namespace

namespace {

// One display of a test: its log's label and its size.
struct DeskPlan {
  const char* label;
  int width, height;
};

// What a fixture's start made: the programs scripts/test-windows handed it,
// the test's folder and its two displays.
struct WineStart {
  std::string program, prefix, wine;
  fs::path dir;
  std::unique_ptr<XDesk> first, second;
};

// The start both fixtures share. Skips unless run by scripts/test-windows
// with KP_WINDOWS_PROGRAM, WINEPREFIX and every variable of `needed` set,
// as root, with Xvfb installed and a network namespace of the test's own;
// then makes the test's folder under the temporary folder, named after
// `label`, and starts the two displays. The caller checks IsSkipped() and
// HasFatalFailure() after it, and keeps what was made either way, so that
// its TearDown ends it.
void StartWineDesks(const std::string& label, const std::vector<const char*>& needed, const DeskPlan& first,
                    const DeskPlan& second, WineStart& s) {
  s.program = Env("KP_WINDOWS_PROGRAM");
  s.prefix = Env("WINEPREFIX");
  std::string missing;
  for (const char* name : needed) {
    if (Env(name).empty()) missing += std::string(" ") + name;
  }
  if (s.program.empty() || s.prefix.empty() || !missing.empty()) {
    GTEST_SKIP() << "run by scripts/test-windows (KP_WINDOWS_PROGRAM, WINEPREFIX" << missing << ")";
  }
  s.wine = WineToolPath("wine64");
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  if (!XDesk::Available()) GTEST_SKIP() << "Xvfb is not installed";
  if (!ConfineNetwork()) GTEST_SKIP() << "cannot make a network namespace of its own";
  std::string tmpl = (fs::temp_directory_path() / ("kp-" + label + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  s.dir = tmpl;
  s.first = XDesk::Start(s.dir, first.label, first.width, first.height, WineLimit());
  s.second = XDesk::Start(s.dir, second.label, second.width, second.height, WineLimit());
  ASSERT_TRUE(s.first && s.second) << "Xvfb did not start (its log: " << s.dir << "/xvfb-*.log)" << FolderNote(s.dir);
  // A wine server that the caller's programs left running on the prefix
  // (scripts/test-windows keeps one up for its own runs) has its folder in
  // the caller's temporary folder, not in the test's: the test's programs
  // would not reach it and would start a second server on the prefix, each
  // with a registry of its own, the test's read from a disk that the first
  // has not written yet. It ends here, with the caller's temporary folder,
  // and the test waits until it has ended and saved its registry.
  std::map<std::string, std::string> callers = WineEnvOf(s.dir, s.prefix, s.first->Name());
  const std::string tmp = Env("TMPDIR");
  callers["TMPDIR"] = tmp.empty() ? "/tmp" : tmp;
  const std::string server = WineToolPath("wineserver");
  RunWineWith(s.dir, callers, {server, "-k"}, "wineserver-callers-k");
  RunWineWith(s.dir, callers, {server, "-w"}, "wineserver-callers-w");
}

}  // namespace

void WinePair::StartDesks(const std::string& label, const std::vector<const char*>& needed) {
  WineStart s;
  StartWineDesks(label, needed, {"xvfb-linux", 1280, 1024}, {"xvfb-windows", kWinWidth, kWinHeight}, s);
  program_ = std::move(s.program);
  prefix_ = std::move(s.prefix);
  wine_ = std::move(s.wine);
  dir_ = std::move(s.dir);
  lin_desk_ = std::move(s.first);
  win_desk_ = std::move(s.second);
  if (IsSkipped() || HasFatalFailure()) return;

  // Every program of the prefix runs in one virtual desktop as large as the
  // display.
  ASSERT_TRUE(RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default", "/f"},
                      "reg-desktop"));
  ASSERT_TRUE(RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default", "/d",
                       std::to_string(kWinWidth) + "x" + std::to_string(kWinHeight), "/f"},
                      "reg-size"));
}

void WinePair::TearDown() {
  // The nodes before their displays, then whatever wine still runs.
  lin_.reset();
  win_.reset();
  if (win_desk_) RunWine({WineTool("wineserver"), "-k"}, "wineserver-end");
  lin_desk_.reset();
  win_desk_.reset();
  RemoveTestFolder(dir_);
}

std::map<std::string, std::string> WinePair::WineEnv() const { return WineEnvOf(dir_, prefix_, win_desk_->Name()); }

int WinePair::WineStatus(const std::vector<std::string>& args, const std::string& label) {
  return RunWineWith(dir_, WineEnv(), args, label);
}

std::string WineToolPath(const std::string& name) {
  const std::string packaged = "/usr/lib/wine/" + name;
  return fs::exists(packaged) ? packaged : name;
}

std::string WinePair::WineTool(const std::string& name) { return WineToolPath(name); }

std::unique_ptr<Spawned> WinePair::StartLinux(const NodeSetup& n) {
  return Spawned::Start(ConsoleNode(dir_, n.name, Settings(n),
                                    {
                                        {"DISPLAY", lin_desk_->Name()},
                                        {"KESTRELPASS_BACKEND", "x11"},
                                        // The test drives this desktop with XTest; the capture must
                                        // not take that for the echo of its own injections.
                                        {"KESTRELPASS_X11_ALLOW_XTEST", "1"},
                                    }));
}

std::unique_ptr<Spawned> WinePair::StartWindows(const NodeSetup& n, const std::string& extra) {
  return StartWindowsNode(dir_, WineEnv(), wine_, program_, n, extra);
}

void WinePair::StartLinkedPair(const std::string& windows_extra) {
  const int l_port = FreePort(), w_port = FreePort();
  const NodeSetup lin{"a1a1a1a1a1a1a1a1", "penguin", l_port, "b2b2b2b2b2b2b2b2", "window", w_port, "right"};
  const NodeSetup win{"b2b2b2b2b2b2b2b2", "window", w_port, "a1a1a1a1a1a1a1a1", "penguin", l_port, "left"};
  win_ = StartWindows(win, windows_extra);
  lin_ = StartLinux(lin);
  ASSERT_TRUE(lin_ && win_);
  ASSERT_TRUE(win_->AwaitOutput("✔ 'penguin'와(과) 연결되었습니다.", WineLimit())) << Said();
  ASSERT_TRUE(lin_->AwaitOutput("✔ 'window'와(과) 연결되었습니다.", WineLimit())) << Said();
}

std::string WinePair::Said() const {
  std::string s;
  if (lin_) s += "\n--- penguin (" + lin_desk_->Name() + ") ---\n" + lin_->Output();
  if (win_) s += "\n--- window (" + win_desk_->Name() + ") ---\n" + win_->Output();
  s += Also();
  s += FolderNote(dir_);
  return s;
}

bool WinePair::PushLinuxRight(int y) {
  const int w = lin_desk_->Width();
  const Point start{kWinWidth / 2 + 7, kWinHeight / 2 + 7};
  win_desk_->WarpTo(start);
  const auto until = Clock::now() + WineLimit();
  while (Clock::now() < until) {
    lin_desk_->MoveTo({w - 40, y});
    lin_desk_->MoveBy(20, 0);
    lin_desk_->MoveTo({w - 1, y});
    if (WaitUntil([&] { return win_desk_->Pointer() != start; }, 5s)) return true;
  }
  return false;
}

bool WinePair::PushWindowsLeft(int y) {
  const int w = lin_desk_->Width();
  const auto until = Clock::now() + WineLimit();
  while (Clock::now() < until) {
    win_desk_->MoveTo({40, y});
    win_desk_->MoveBy(-20, 0);
    win_desk_->MoveTo({0, y});
    if (WaitUntil([&] { return lin_desk_->Pointer().x >= w - 40; }, 5s)) return true;
  }
  return false;
}

void WinePair::ExpectCleanStop() {
  // The Windows node's quit is said once on the Linux node, as the reason
  // it gave, and not as a lost link.
  const size_t quits = Count(lin_->Output(), kQuitSaid), lost = Count(lin_->Output(), kLostSaid);
  EXPECT_TRUE(win_->Type("quit\n"));
  EXPECT_EQ(win_->Stop(0, WineLimit()), std::optional<int>(0)) << Said();
  EXPECT_TRUE(lin_->AwaitOutput(kQuitSaid, WineLimit(), quits + 1)) << Said();
  EXPECT_EQ(Count(lin_->Output(), kLostSaid), lost) << Said();
  EXPECT_EQ(lin_->Stop(SIGTERM, WineLimit()), std::optional<int>(0)) << Said();
  const std::string said = Said();
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(said.find(bad), std::string::npos) << said;
  }
}

}  // namespace e2e

namespace e2e {

void WineTwins::StartDesks(const std::string& label, const std::vector<const char*>& needed) {
  WineStart s;
  StartWineDesks(label, needed, {"xvfb-west", kWidth, kHeight}, {"xvfb-east", kWidth, kHeight}, s);
  program_ = std::move(s.program);
  west_.prefix = std::move(s.prefix);
  wine_ = std::move(s.wine);
  dir_ = std::move(s.dir);
  west_.desk = std::move(s.first);
  east_.desk = std::move(s.second);
  if (IsSkipped() || HasFatalFailure()) return;

  // The wine server that the settings below start ends after them, so that
  // the registry is on disk whole before the prefix is copied.
  const std::string server = WineToolPath("wineserver");
  auto endServer = [&](const Side& side, const std::string& label) {
    RunWine(side, {server, "-k"}, label + "-k");
    RunWine(side, {server, "-w"}, label + "-w");
  };
  // Every program of a prefix runs in one virtual desktop as large as the
  // display.
  ASSERT_TRUE(RunWine(west_,
                      {wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default", "/f"},
                      "reg-desktop"));
  ASSERT_TRUE(RunWine(west_,
                      {wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default", "/d",
                       std::to_string(kWidth) + "x" + std::to_string(kHeight), "/f"},
                      "reg-size"));
  endServer(west_, "wineserver-west");
  // East's prefix is a copy of the booted one: booting another takes far
  // longer. A prefix of its own gives east a wine server of its own.
  east_.prefix = (dir_ / "east-prefix").string();
  const std::string copy = "cp -a '" + west_.prefix + "' '" + east_.prefix + "'";
  ASSERT_EQ(std::system(copy.c_str()), 0) << copy;
}

void WineTwins::TearDown() {
  west_.node.reset();
  east_.node.reset();
  for (Side* side : {&west_, &east_}) {
    if (side->desk) RunWine(*side, {WineToolPath("wineserver"), "-k"}, "wineserver-end");
  }
  west_.desk.reset();
  east_.desk.reset();
  RemoveTestFolder(dir_);
}

std::unique_ptr<Spawned> WineTwins::StartOn(const Side& side, const std::vector<std::string>& args,
                                            const std::string& label) {
  SpawnSetup s;
  s.argv = {wine_};
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.env = WineEnv(side);
  s.cwd = dir_;
  s.out = dir_ / (label + ".out");
  return Spawned::Start(s);
}

void WineTwins::StartLinkedPair(const std::string& extra) {
  const int w_port = FreePort(), e_port = FreePort();
  const NodeSetup west{"c3c3c3c3c3c3c3c3", west_.name, w_port, "d4d4d4d4d4d4d4d4", east_.name, e_port, "right"};
  const NodeSetup east{"d4d4d4d4d4d4d4d4", east_.name, e_port, "c3c3c3c3c3c3c3c3", west_.name, w_port, "left"};
  west_.node = StartWindowsNode(dir_, WineEnv(west_), wine_, program_, west, extra);
  east_.node = StartWindowsNode(dir_, WineEnv(east_), wine_, program_, east, extra);
  ASSERT_TRUE(west_.node && east_.node);
  ASSERT_TRUE(west_.node->AwaitOutput(LinkedLine(east_.name), WineLimit())) << Said();
  ASSERT_TRUE(east_.node->AwaitOutput(LinkedLine(west_.name), WineLimit())) << Said();
}

std::string WineTwins::Said() const {
  std::string s;
  for (const Side* side : {&west_, &east_}) {
    if (side->node) s += "\n--- " + side->name + " (" + side->desk->Name() + ") ---\n" + side->node->Output();
  }
  s += Also();
  s += FolderNote(dir_);
  return s;
}

void WineTwins::ExpectCleanStop() {
  // West's quit is said once on east, as the reason it gave, and not as a
  // lost link.
  const size_t quits = Count(east_.node->Output(), kQuitSaid), lost = Count(east_.node->Output(), kLostSaid);
  for (Side* side : {&west_, &east_}) {
    EXPECT_TRUE(side->node->Type("quit\n")) << side->name;
    EXPECT_EQ(side->node->Stop(0, WineLimit()), std::optional<int>(0)) << side->name << Said();
    if (side != &west_) continue;
    EXPECT_TRUE(east_.node->AwaitOutput(kQuitSaid, WineLimit(), quits + 1)) << Said();
    EXPECT_EQ(Count(east_.node->Output(), kLostSaid), lost) << Said();
  }
  const std::string said = Said();
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(said.find(bad), std::string::npos) << said;
  }
}

}  // namespace e2e
