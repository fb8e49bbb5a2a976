// The Windows program as a real node: a Linux node on one Xvfb display and
// KestrelPass.exe under wine, inside a wine virtual desktop that covers a
// second Xvfb display, paired through one group key and linked over
// loopback. Input crosses both ways: the Linux pointer pushed over its edge
// moves the second display's pointer and its keys reach the Windows
// programs (seen by a recorder with its own low-level hook, with the
// injected tag and the scan code); the Windows pointer pushed over its edge
// reaches the Linux desktop and moves it the same way, and keys typed on
// the Windows desktop then reach Linux and no Windows program.
//
// Under wine the parked pointer is not held (wine reports the moves past
// the park point), so the Windows-to-Linux road checks arrival and
// direction, not distances.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe) and KP_WINE_RECORDER
// (kp_wine_recorder.exe), and WINEPREFIX, a prepared wine prefix that no
// other program uses meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/node_setup_linux.h"
#include "e2e/spawned_linux.h"
#include "e2e/x_desk_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tag the program puts on every event it injects.
constexpr unsigned long long kInjectTag = 0x4B50696E;
// The Windows desktop's size: the virtual desktop covers the whole display,
// so the hooks see every XTest event made on it.
constexpr int kWinWidth = 1280, kWinHeight = 800;
// How long control stays on the other computer after entering it before it
// may come back over the facing edge (with a margin).
constexpr auto kEntryGrace = 300ms;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Every wait is on something the test can see; its limit only ends a
// failing run. Wine starts slowly, the more so on a loaded machine:
// KP_WINE_LIMIT (seconds) stretches the limits.
std::chrono::milliseconds limit() {
  const std::string s = env("KP_WINE_LIMIT");
  const int seconds = s.empty() ? 180 : std::max(30, std::atoi(s.c_str()));
  return std::chrono::seconds(seconds);
}

bool WaitFor(const std::function<bool()>& cond) { return WaitUntil(cond, limit()); }

std::string Text(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// A Linux path as the Windows program sees it (wine's drive Z: is the root).
std::string WinPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One key event seen by the recorder.
struct KeySeen {
  bool down = false;
  unsigned vk = 0, scan = 0, flags = 0;
  unsigned long long extra = 0;
};

std::vector<KeySeen> Keys(const std::string& log) {
  std::vector<KeySeen> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    char dir[8] = {};
    KeySeen k;
    if (std::sscanf(line.c_str(), "key %7s vk=0x%x scan=0x%x flags=0x%x extra=0x%llx", dir, &k.vk, &k.scan, &k.flags,
                    &k.extra) == 5) {
      k.down = std::string(dir) == "down";
      out.push_back(k);
    }
  }
  return out;
}

class WineDesk : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = env("KP_WINDOWS_PROGRAM");
    recorder_ = env("KP_WINE_RECORDER");
    prefix_ = env("WINEPREFIX");
    if (program_.empty() || recorder_.empty() || prefix_.empty()) {
      GTEST_SKIP() << "run by scripts/test-windows (KP_WINDOWS_PROGRAM, KP_WINE_RECORDER and WINEPREFIX)";
    }
    wine_ = fs::exists("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine64";
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!XDesk::Available()) GTEST_SKIP() << "Xvfb is not installed";
    if (!ConfineNetwork()) GTEST_SKIP() << "cannot make a network namespace of its own";
    std::string tmpl = (fs::temp_directory_path() / "kp-wine-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    lin_desk_ = XDesk::Start(dir_, "xvfb-linux", 1280, 1024, limit());
    win_desk_ = XDesk::Start(dir_, "xvfb-windows", kWinWidth, kWinHeight, limit());
    ASSERT_TRUE(lin_desk_ && win_desk_) << "Xvfb did not start; see " << dir_;

    // A wine server left from earlier programs of the prefix runs on
    // another display: end it, so that every wine program here belongs to
    // this display. Then every program of the prefix runs in one virtual
    // desktop as large as the display.
    RunWine({wineTool("wineserver"), "-k"}, "wineserver-k");
    ASSERT_TRUE(RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default", "/f"},
                        "reg-desktop"));
    ASSERT_TRUE(RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default", "/d",
                         std::to_string(kWinWidth) + "x" + std::to_string(kWinHeight), "/f"},
                        "reg-size"));
  }

  void TearDown() override {
    // The nodes before their displays, then whatever wine still runs.
    lin_.reset();
    win_.reset();
    recorder_run_.reset();
    if (win_desk_) RunWine({wineTool("wineserver"), "-k"}, "wineserver-end");
    lin_desk_.reset();
    win_desk_.reset();
    if (!dir_.empty() && !HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::map<std::string, std::string> wineEnv() const {
    std::map<std::string, std::string> e = {
        {"HOME", (dir_ / "wine-home").string()},
        {"PATH", "/usr/bin:/bin"},
        {"WINEPREFIX", prefix_},
        {"WINEDEBUG", "-all"},
        // No .NET or Gecko installer dialogs, and no menu entries on this
        // computer for whatever the program makes.
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
        {"DISPLAY", win_desk_->Name()},
        {"KESTRELPASS_LANG", "ko"},
    };
    return e;
  }

  // Runs a wine command to its end through the shell, answering whether it
  // succeeded. Not as a Spawned child: the wine services that the first
  // command of a wine server starts stay in its process group, and must
  // outlive it.
  bool RunWine(const std::vector<std::string>& args, const std::string& label) {
    fs::create_directories(dir_ / "wine-home");
    std::string cmd = "env -i";
    for (const auto& [k, v] : wineEnv()) cmd += " " + k + "='" + v + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >'" + (dir_ / (label + ".out")).string() + "' 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  std::string wineTool(const std::string& name) const {
    const std::string packaged = "/usr/lib/wine/" + name;
    return fs::exists(packaged) ? packaged : name;
  }

  // The recorder's hooks go in before the node's: the node's hook is then
  // called first, and an event it swallows never reaches the recorder.
  void StartRecorder() {
    SpawnSetup s;
    s.argv = {wine_, recorder_, WinPath(dir_ / "recorded.txt")};
    s.env = wineEnv();
    s.cwd = dir_;
    s.out = dir_ / "recorder.out";
    recorder_run_ = Spawned::Start(s);
    ASSERT_TRUE(recorder_run_);
    ASSERT_TRUE(WaitFor([&] { return Recorded().find("ready") != std::string::npos; }))
        << "the recorder did not start: " << Recorded() << ReadFile(dir_ / "recorder.out");
  }

  std::string Recorded() const { return ReadFile(dir_ / "recorded.txt"); }

  std::unique_ptr<Spawned> StartLinux(const NodeSetup& n) {
    return Spawned::Start(ConsoleNode(dir_, n.name, Settings(n),
                                      {
                                          {"DISPLAY", lin_desk_->Name()},
                                          {"KESTRELPASS_BACKEND", "x11"},
                                          // The test drives this desktop with XTest; the capture must not
                                          // take that for the echo of its own injections.
                                          {"KESTRELPASS_X11_ALLOW_XTEST", "1"},
                                      }));
  }

  // The Windows program is a GUI-subsystem program: started through the
  // command shell it writes to the shell's standard streams.
  //
  // Under wine, while a process has low-level hooks installed, an absolute
  // move it injects changes wine's own pointer position but not the X
  // pointer (measured: the X pointer stays where it was), so the test could
  // not see the pointer arrive. The node here places the pointer itself
  // (the move_method setting "setcursorpos"), which moves the X pointer;
  // the absolute moves are covered by the injector's table tests.
  std::unique_ptr<Spawned> StartWindows(const NodeSetup& n) {
    const fs::path home = dir_ / n.name;
    fs::create_directories(home);
    {
      std::string settings = Settings(n);
      settings.insert(settings.find('\n') + 1, "  \"move_method\": \"setcursorpos\",\n");
      std::ofstream(home / "kestrelpass.json") << settings;
    }
    SpawnSetup s;
    s.argv = {wine_, "cmd", "/c", WinPath(program_), "-console", "-config", WinPath(home / "kestrelpass.json")};
    s.env = wineEnv();
    s.cwd = home;
    s.out = dir_ / (n.name + ".out");
    s.input_pipe = true;
    return Spawned::Start(s);
  }

  // Starts the recorder, the Linux node "penguin" and the Windows node
  // "window" to its right, each knowing the other as a saved peer of the
  // same group, and waits until both have linked by themselves.
  void StartLinkedPair() {
    ASSERT_NO_FATAL_FAILURE(StartRecorder());
    const int l_port = FreePort(), w_port = FreePort();
    const NodeSetup lin{"a1a1a1a1a1a1a1a1", "penguin", l_port, "b2b2b2b2b2b2b2b2", "window", w_port, "right"};
    const NodeSetup win{"b2b2b2b2b2b2b2b2", "window", w_port, "a1a1a1a1a1a1a1a1", "penguin", l_port, "left"};
    win_ = StartWindows(win);
    lin_ = StartLinux(lin);
    ASSERT_TRUE(lin_ && win_);
    ASSERT_TRUE(win_->AwaitOutput("✔ 'penguin'와(과) 연결되었습니다.", limit())) << Said();
    ASSERT_TRUE(lin_->AwaitOutput("✔ 'window'와(과) 연결되었습니다.", limit())) << Said();
  }

  std::string Said() const {
    std::string s;
    if (lin_) s += "\n--- penguin (" + lin_desk_->Name() + ") ---\n" + lin_->Output();
    if (win_) s += "\n--- window (" + win_desk_->Name() + ") ---\n" + win_->Output();
    s += "\n--- recorder ---\n" + Recorded();
    s += "\nfiles kept in " + dir_.string();
    return s;
  }

  // Pushes the Linux pointer against its right edge until the Windows
  // pointer leaves the place it was put at (control went over).
  bool PushLinuxRight(int y) {
    const int w = lin_desk_->Width();
    const Point edge{w - 1, y};
    const Point start{kWinWidth / 2 + 7, kWinHeight / 2 + 7};
    win_desk_->WarpTo(start);
    const auto until = Clock::now() + limit();
    while (Clock::now() < until) {
      lin_desk_->MoveTo({w - 40, y});
      lin_desk_->MoveBy(20, 0);
      lin_desk_->MoveTo(edge);
      if (WaitUntil([&] { return win_desk_->Pointer() != start; }, 5s)) return true;
    }
    return false;
  }

  // Pushes the Windows pointer against its left edge until the Linux
  // pointer appears at the Linux right edge (control went over). The Linux
  // pointer is watched, not the node's output: a push made after the
  // crossing would move it again, since under wine the park does not hold.
  bool PushWindowsLeft(int y) {
    const int w = lin_desk_->Width();
    const auto until = Clock::now() + limit();
    while (Clock::now() < until) {
      win_desk_->MoveTo({40, y});
      win_desk_->MoveBy(-20, 0);
      win_desk_->MoveTo({0, y});
      if (WaitUntil([&] { return lin_desk_->Pointer().x >= w - 40; }, 5s)) return true;
    }
    return false;
  }

  std::string program_, recorder_, prefix_, wine_;
  fs::path dir_;
  std::unique_ptr<XDesk> lin_desk_, win_desk_;
  std::unique_ptr<Spawned> recorder_run_, lin_, win_;
};

TEST_F(WineDesk, InputCrossesBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  ASSERT_TRUE(lin_desk_->Record());

  // Linux to Windows: the Windows pointer comes out at the Windows left
  // edge, and the Linux motion drives it to the right.
  ASSERT_TRUE(PushLinuxRight(512)) << "the Windows pointer at " << Text(win_desk_->Pointer()) << Said();
  const auto crossed = Clock::now();
  EXPECT_TRUE(lin_->AwaitOutput("▶ 'window' 화면으로 이동", limit())) << Said();
  ASSERT_TRUE(WaitFor([&] { return win_desk_->Pointer().x <= 2; }))
      << "the Windows pointer at " << Text(win_desk_->Pointer()) << Said();
  for (int i = 0; i < 5; ++i) lin_desk_->MoveBy(20, 0);
  EXPECT_TRUE(WaitFor([&] { return win_desk_->Pointer().x >= 90; }))
      << "the Windows pointer at " << Text(win_desk_->Pointer()) << Said();

  // A key typed on Linux reaches the Windows programs by scan code, tagged
  // as the program's own injection, and the Linux window gets nothing.
  lin_desk_->Type("a");
  ASSERT_TRUE(WaitFor([&] {
    for (const KeySeen& k : Keys(Recorded())) {
      if (!k.down && k.vk == 0x41) return true;
    }
    return false;
  })) << Said();
  for (const KeySeen& k : Keys(Recorded())) {
    if (k.vk != 0x41) continue;
    EXPECT_EQ(k.scan, 0x1eu) << Said();
    EXPECT_EQ(k.extra, kInjectTag) << Said();
    EXPECT_NE(k.flags & 0x10u, 0u) << "not marked injected: " << Said();
  }
  EXPECT_EQ(lin_desk_->KeyPresses(), 0) << "the Linux window got \"" << lin_desk_->Typed() << "\"";

  // Back home over the Windows left edge.
  std::this_thread::sleep_until(crossed + kEntryGrace);
  const auto home_until = Clock::now() + limit();
  while (!lin_->AwaitOutput("◀ 이 PC로 돌아옴", 1s) && Clock::now() < home_until) lin_desk_->MoveBy(-100, 0);
  ASSERT_TRUE(lin_->AwaitOutput("◀ 이 PC로 돌아옴", 1s)) << Said();

  // Windows to Linux: the Linux pointer comes out near the Linux right edge
  // and the Windows motion moves it to the left.
  lin_desk_->WarpTo({100, 100});
  ASSERT_TRUE(PushWindowsLeft(400)) << "the Linux pointer at " << Text(lin_desk_->Pointer()) << Said();
  const Point arrived = lin_desk_->Pointer();
  EXPECT_TRUE(win_->AwaitOutput("▶ 'penguin' 화면으로 이동", limit())) << Said();
  EXPECT_TRUE(WaitFor([&] {
    win_desk_->MoveBy(-30, 0);
    return lin_desk_->Pointer().x < arrived.x - 30;
  })) << "the Linux pointer at "
      << Text(lin_desk_->Pointer()) << " after " << Text(arrived) << Said();

  // Keys typed on the Windows desktop reach Linux, and the node swallows
  // them there: no Windows program sees them.
  win_desk_->Type("k");
  EXPECT_TRUE(WaitFor([&] { return lin_desk_->Typed() == "k"; }))
      << "the Linux window got \"" << lin_desk_->Typed() << "\"" << Said();

  // Home again: motion to the right over the Linux right edge, the side
  // that faces the Windows computer. The node reads each reported point
  // against the park point in the middle, which under wine does not hold
  // the pointer: from the middle, motion to the right reads as such.
  win_desk_->WarpTo({kWinWidth / 2, kWinHeight / 2});
  const auto back_until = Clock::now() + limit();
  while (!win_->AwaitOutput("◀ 이 PC로 돌아옴", 1s) && Clock::now() < back_until) win_desk_->MoveBy(60, 0);
  ASSERT_TRUE(win_->AwaitOutput("◀ 이 PC로 돌아옴", 1s)) << Said();

  // At home a key stays on Windows. The hook thread handles events in
  // order, so once the recorder has this one, the earlier "k" was decided:
  // it must not be there.
  win_desk_->Type("z");
  ASSERT_TRUE(WaitFor([&] {
    for (const KeySeen& k : Keys(Recorded())) {
      if (!k.down && k.vk == 0x5a) return true;
    }
    return false;
  })) << Said();
  for (const KeySeen& k : Keys(Recorded())) {
    EXPECT_NE(k.vk, 0x4bu) << "a key typed while control was away reached Windows: " << Said();
    if (k.vk == 0x5a) {
      EXPECT_EQ(k.extra, 0u) << Said();
    }
  }
  EXPECT_EQ(lin_desk_->Typed(), "k");

  // Both end cleanly when told to.
  EXPECT_TRUE(win_->Type("quit\n"));
  EXPECT_EQ(win_->Stop(0, limit()), std::optional<int>(0)) << Said();
  EXPECT_EQ(lin_->Stop(SIGTERM, limit()), std::optional<int>(0)) << Said();
  for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(Said().find(bad), std::string::npos) << Said();
  }
}

}  // namespace
}  // namespace e2e
