// Clipboard sharing with the Windows program as a real node: a Linux node on
// one Xvfb display and KestrelPass.exe under wine, in a wine virtual desktop
// that covers a second display, paired and linked over loopback. The two
// displays keep wine's own bridge between the X and the Windows clipboards
// out of the test: whatever crosses, the nodes carried.
//
// The Windows desktop's programs are played by a small wine program
// (kp_wine_clipper.exe) that copies and pastes through the system's
// clipboard; the Linux desktop's by xclip.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe), KP_WINE_CLIPPER (kp_wine_clipper.exe)
// and WINEPREFIX, a prepared wine prefix that no other program uses
// meanwhile.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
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
#include <vector>

#include "e2e/node_setup_linux.h"
#include "e2e/spawned_linux.h"
#include "e2e/x_desk_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWinWidth = 1280, kWinHeight = 800;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Wine starts slowly, the more so on a loaded machine: KP_WINE_LIMIT
// (seconds) stretches every limit.
std::chrono::milliseconds limit() {
  const std::string s = env("KP_WINE_LIMIT");
  const int seconds = s.empty() ? 180 : std::max(30, std::atoi(s.c_str()));
  return std::chrono::seconds(seconds);
}

bool WaitFor(const std::function<bool()>& cond) { return WaitUntil(cond, limit()); }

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

std::string Unix(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

// Runs xclip on a desktop's clipboard with the given target: with `in`,
// copies it (xclip stays behind as the owner); without, answers the
// clipboard's content. Nothing when xclip could not run.
std::optional<std::string> Xclip(const XDesk& desk, const std::string& target, const std::optional<std::string>& in) {
  const std::string cmd = "DISPLAY=" + desk.Name() + " xclip -selection clipboard -t " + target + (in ? " -i" : " -o") +
                          (in ? "" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), in ? "w" : "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  if (in) {
    fwrite(in->data(), 1, in->size(), p);
  } else {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  }
  if (pclose(p) != 0 && in) return std::nullopt;
  return out;
}

// The path of the first file of a text/uri-list ("" when there is none).
std::string FirstUriPath(const std::string& list) {
  const std::string prefix = "file://";
  const size_t at = list.find(prefix);
  if (at == std::string::npos) return "";
  const size_t end = list.find_first_of("\r\n", at);
  const std::string uri =
      list.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
  // The list escapes every byte outside plain ASCII as %XX.
  std::string path;
  for (size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size() && std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
      path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      path += uri[i];
    }
  }
  return path;
}

// Bytes that differ at every offset a misplaced read could land on.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242U;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

class WineClip : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = env("KP_WINDOWS_PROGRAM");
    clipper_ = env("KP_WINE_CLIPPER");
    prefix_ = env("WINEPREFIX");
    if (program_.empty() || clipper_.empty() || prefix_.empty()) {
      GTEST_SKIP() << "run by scripts/test-windows (KP_WINDOWS_PROGRAM, KP_WINE_CLIPPER and WINEPREFIX)";
    }
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    wine_ = fs::exists("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine64";
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!XDesk::Available()) GTEST_SKIP() << "Xvfb is not installed";
    if (!ConfineNetwork()) GTEST_SKIP() << "cannot make a network namespace of its own";
    std::string tmpl = (fs::temp_directory_path() / "kp-wine-clip-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    lin_desk_ = XDesk::Start(dir_, "xvfb-linux", 1280, 1024, limit());
    win_desk_ = XDesk::Start(dir_, "xvfb-windows", kWinWidth, kWinHeight, limit());
    ASSERT_TRUE(lin_desk_ && win_desk_) << "Xvfb did not start; see " << dir_;
    // Every wine program of this test on the second display, in one
    // virtual desktop as large as it, so the node's hooks see the pointer.
    RunWine({wineTool("wineserver"), "-k"}, "wineserver-k");
    ASSERT_TRUE(RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer", "/v", "Desktop", "/d", "Default", "/f"},
                        "reg-desktop"));
    ASSERT_TRUE(RunWine({wine_, "reg", "add", "HKCU\\Software\\Wine\\Explorer\\Desktops", "/v", "Default", "/d",
                         std::to_string(kWinWidth) + "x" + std::to_string(kWinHeight), "/f"},
                        "reg-size"));
  }

  void TearDown() override {
    lin_.reset();
    win_.reset();
    if (win_desk_) RunWine({wineTool("wineserver"), "-k"}, "wineserver-end");
    lin_desk_.reset();
    win_desk_.reset();
    if (!dir_.empty() && !HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  std::map<std::string, std::string> wineEnv() const {
    return {
        {"HOME", (dir_ / "wine-home").string()},
        {"PATH", "/usr/bin:/bin"},
        // wine reads the Unix arguments in the Unix locale: without a UTF-8
        // one a name such as "메모.txt" loses its high bits on the way in.
        {"LC_ALL", "C.UTF-8"},
        {"WINEPREFIX", prefix_},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
        {"DISPLAY", win_desk_->Name()},
        {"KESTRELPASS_LANG", "ko"},
    };
  }

  // Runs a wine command to its end through the shell, answering its exit
  // status (-1 when it did not end normally).
  int WineStatus(const std::vector<std::string>& args, const std::string& label) {
    fs::create_directories(dir_ / "wine-home");
    std::string cmd = "env -i";
    for (const auto& [k, v] : wineEnv()) cmd += " " + k + "='" + v + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += " >>'" + (dir_ / (label + ".out")).string() + "' 2>&1";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  bool RunWine(const std::vector<std::string>& args, const std::string& label) { return WineStatus(args, label) == 0; }

  std::string wineTool(const std::string& name) const {
    const std::string packaged = "/usr/lib/wine/" + name;
    return fs::exists(packaged) ? packaged : name;
  }

  // The clipper: one command of the Windows desktop's clipboard user.
  int Clipper(std::vector<std::string> args) {
    args.insert(args.begin(), {wine_, clipper_});
    return WineStatus(args, "clipper");
  }
  // The Windows clipboard's text, line ends as Linux writes them.
  std::optional<std::string> WindowsText() {
    const fs::path out = dir_ / "wintext.txt";
    fs::remove(out);
    if (Clipper({"gettext", WinPath(out)}) != 0) return std::nullopt;
    return Unix(ReadFile(out));
  }

  std::unique_ptr<Spawned> StartLinux(const NodeSetup& n) {
    const fs::path home = dir_ / n.name;
    fs::create_directories(home / "tmp");
    { std::ofstream(home / "kestrelpass.json") << Settings(n); }
    SpawnSetup s;
    s.argv = {KP_PROGRAM, "-console", "-config", (home / "kestrelpass.json").string()};
    s.env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"TMPDIR", (home / "tmp").string()},
        {"PATH", "/usr/bin:/bin"},
        {"DISPLAY", lin_desk_->Name()},
        {"KESTRELPASS_BACKEND", "x11"},
        {"KESTRELPASS_LANG", "ko"},
        {"KESTRELPASS_X11_ALLOW_XTEST", "1"},
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) s.env[keep] = v;
    }
    s.cwd = home;
    s.out = dir_ / (n.name + ".out");
    s.input_pipe = true;
    return Spawned::Start(s);
  }

  // The node places the pointer itself (move_method "setcursorpos"): under
  // wine an absolute injected move does not move the X pointer while hooks
  // are installed.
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

  // The Linux node "penguin" and the Windows node "window" to its right,
  // linked by themselves.
  void StartLinkedPair() {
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
    s += "\n--- clipper ---\n" + ReadFile(dir_ / "clipper.out");
    s += "\nfiles kept in " + dir_.string();
    return s;
  }

  // Pushes the Linux pointer against its right edge until the Windows
  // pointer leaves the place it was put at (control went over).
  bool PushLinuxRight(int y) {
    const int w = lin_desk_->Width();
    const Point start{kWinWidth / 2 + 7, kWinHeight / 2 + 7};
    win_desk_->WarpTo(start);
    const auto until = Clock::now() + limit();
    while (Clock::now() < until) {
      lin_desk_->MoveTo({w - 40, y});
      lin_desk_->MoveBy(20, 0);
      lin_desk_->MoveTo({w - 1, y});
      if (WaitUntil([&] { return win_desk_->Pointer() != start; }, 5s)) return true;
    }
    return false;
  }

  // Pushes the Windows pointer against its left edge until the Linux
  // pointer appears at the Linux right edge (control went over).
  bool PushWindowsLeft(int y) {
    const int w = lin_desk_->Width();
    lin_desk_->WarpTo({100, 100});
    const auto until = Clock::now() + limit();
    while (Clock::now() < until) {
      win_desk_->MoveTo({40, y});
      win_desk_->MoveBy(-20, 0);
      win_desk_->MoveTo({0, y});
      if (WaitUntil([&] { return lin_desk_->Pointer().x >= w - 40; }, 5s)) return true;
    }
    return false;
  }

  void ExpectCleanStop() {
    EXPECT_TRUE(win_->Type("quit\n"));
    EXPECT_EQ(win_->Stop(0, limit()), std::optional<int>(0)) << Said();
    EXPECT_EQ(lin_->Stop(SIGTERM, limit()), std::optional<int>(0)) << Said();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(Said().find(bad), std::string::npos) << Said();
    }
  }

  std::string program_, clipper_, prefix_, wine_;
  fs::path dir_;
  std::unique_ptr<XDesk> lin_desk_, win_desk_;
  std::unique_ptr<Spawned> lin_, win_;
};

TEST_F(WineClip, TextCrossesBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());

  // Copied on Linux, pasted on Windows: lines end in CR LF there, and read
  // back they are the same text.
  const std::string there = "리눅스에서 복사: ünïcode\tand lines\nend";
  ASSERT_TRUE(Xclip(*lin_desk_, "UTF8_STRING", there)) << "xclip failed";
  EXPECT_TRUE(WaitFor([&] { return WindowsText() == there; }))
      << "Windows pastes \"" << WindowsText().value_or("?") << "\"" << Said();

  // Copied on Windows, pasted on Linux.
  const std::string back = "윈도에서 복사\nback to penguin";
  const fs::path file = dir_ / "back.txt";
  { std::ofstream(file, std::ios::binary) << back; }
  ASSERT_EQ(Clipper({"settext", WinPath(file)}), 0) << Said();
  EXPECT_TRUE(WaitFor([&] { return Xclip(*lin_desk_, "UTF8_STRING", std::nullopt) == back; }))
      << "Linux pastes \"" << Xclip(*lin_desk_, "UTF8_STRING", std::nullopt).value_or("?") << "\"" << Said();
  EXPECT_TRUE(lin_->AwaitOutput("'window'에서 복사한 글자", limit())) << Said();

  ExpectCleanStop();
}

TEST_F(WineClip, FilesCopiedOnWindowsArriveWhenThePointerCrosses) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  const fs::path src = dir_ / "winfiles" / "메모.txt";
  fs::create_directories(src.parent_path());
  const std::string content = Pattern(70000);
  { std::ofstream(src, std::ios::binary) << content; }
  ASSERT_EQ(Clipper({"setfiles", WinPath(src)}), 0) << Said();
  // The node's clipboard task polls the change number far more often than
  // a wine program takes to start and end, so it has seen the copy by now:
  // the files go over with the pointer.
  ASSERT_TRUE(PushWindowsLeft(400)) << Said();
  std::string pasted;
  WaitFor([&] {
    pasted = FirstUriPath(Xclip(*lin_desk_, "text/uri-list", std::nullopt).value_or(""));
    return !pasted.empty();
  });
  ASSERT_FALSE(pasted.empty()) << Said();
  EXPECT_TRUE(lin_->AwaitOutput("'window'에서 복사한", limit())) << Said();
  ASSERT_TRUE(WaitFor([&] { return ReadFile(pasted).size() == content.size(); })) << pasted << Said();
  EXPECT_EQ(ReadFile(pasted), content);

  ExpectCleanStop();
}

TEST_F(WineClip, ALargeCopyOnLinuxIsReadOnDemandAsVirtualFilesOnWindows) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  const fs::path big = dir_ / "copied" / "big.bin";
  fs::create_directories(big.parent_path());
  const std::string content = Pattern(size_t{30} << 20);
  { std::ofstream(big, std::ios::binary) << content; }
  ASSERT_TRUE(Xclip(*lin_desk_, "text/uri-list", "file://" + big.string() + "\r\n")) << "xclip failed";

  // The pointer goes to Windows: the copy is offered there, not sent, and
  // placed on the clipboard as virtual files.
  ASSERT_TRUE(PushLinuxRight(512)) << Said();
  const fs::path out = dir_ / "pasted";
  fs::create_directories(out);
  const fs::path log = dir_ / "virtual.txt";
  ASSERT_TRUE(WaitFor([&] {
    return Clipper({"virtual", WinPath(out), WinPath(log)}) == 0;
  })) << ReadFile(log)
      << Said();
  // Nothing arrived as a batch: the bytes came through the stream.
  EXPECT_EQ(win_->Output().find("big.bin을(를) 받았습니다"), std::string::npos) << Said();
  const std::string got = ReadFile(out / "big.bin");
  ASSERT_EQ(got.size(), content.size()) << ReadFile(log) << Said();
  EXPECT_TRUE(got == content) << "the pasted bytes differ" << Said();
  EXPECT_NE(ReadFile(log).find("read big.bin " + std::to_string(content.size())), std::string::npos) << ReadFile(log);

  ExpectCleanStop();
}

}  // namespace
}  // namespace e2e
