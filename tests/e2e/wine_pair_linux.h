// What the end-to-end tests with the Windows program share: a Linux node on
// one Xvfb display and KestrelPass.exe under wine, inside a wine virtual
// desktop that covers a second display, both of one group and linked over
// loopback in a network namespace of the test's own.
//
// The tests run only when scripts/test-windows hands them the cross-built
// program (KP_WINDOWS_PROGRAM) and WINEPREFIX, a prepared wine prefix that no
// other program uses meanwhile; each test names the helper programs it needs
// besides.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/node_setup_linux.h"
#include "e2e/spawned_linux.h"
#include "e2e/x_desk_linux.h"

namespace e2e {

// An environment variable's value ("" when unset).
std::string Env(const char* name);

// Wine starts slowly, the more so on a loaded machine: KP_WINE_LIMIT
// (seconds) stretches every limit of the wine tests.
std::chrono::milliseconds WineLimit();
bool WaitForWine(const std::function<bool()>& cond);

// A Linux path as the Windows program sees it (wine's drive Z: is the root).
std::string WinPath(const std::filesystem::path& p);
// A whole file's bytes ("" when it cannot be read).
std::string ReadAll(const std::filesystem::path& p);
// Text with Windows line ends turned into Linux ones.
std::string UnixLines(std::string s);

// The environment of a wine program of `prefix` on `display`, with its Unix
// home folder under `dir`.
std::map<std::string, std::string> WineEnvOf(const std::filesystem::path& dir, const std::string& prefix,
                                             const std::string& display);
// Runs a wine command with `env` to its end through the shell, appending its
// output to <dir>/<label>.out; answers its exit status (-1 when it did not
// end normally).
int RunWineWith(const std::filesystem::path& dir, const std::map<std::string, std::string>& env,
                const std::vector<std::string>& args, const std::string& label);
// The Windows program `program` as node `n` under `wine`, in console mode,
// with its settings in <dir>/<name>; `extra` lines are added to them.
std::unique_ptr<Spawned> StartWindowsNode(const std::filesystem::path& dir,
                                          const std::map<std::string, std::string>& env, const std::string& wine,
                                          const std::string& program, const NodeSetup& n, const std::string& extra);
// A wine tool by its packaged path where there is one.
std::string WineToolPath(const std::string& name);
// Said by a node once it linked with the peer named `peer`.
std::string LinkedLine(const std::string& peer);

class WinePair : public ::testing::Test {
 protected:
  // The Windows desktop's size: the virtual desktop covers the whole
  // display, so the hooks see every XTest event made on it.
  static constexpr int kWinWidth = 1280, kWinHeight = 800;

  // Skips unless run by scripts/test-windows with every variable of
  // `needed` set (KP_WINDOWS_PROGRAM and WINEPREFIX are always needed);
  // starts both displays and points every wine program of the prefix at a
  // virtual desktop as large as the second one. `label` names the test's
  // folder under the temporary folder.
  void StartDesks(const std::string& label, const std::vector<const char*>& needed);
  void TearDown() override;

  // The environment every wine program of the test gets.
  std::map<std::string, std::string> WineEnv() const;
  // Runs a wine command to its end through the shell, answering its exit
  // status (-1 when it did not end normally); its output is appended to
  // <label>.out. Not as a Spawned child: the wine services that the first
  // command of a wine server starts stay in its process group, and must
  // outlive it.
  int WineStatus(const std::vector<std::string>& args, const std::string& label);
  bool RunWine(const std::vector<std::string>& args, const std::string& label) { return WineStatus(args, label) == 0; }
  // A wine tool by its packaged path where there is one.
  static std::string WineTool(const std::string& name);

  // The Linux node on the first display, in console mode.
  std::unique_ptr<Spawned> StartLinux(const NodeSetup& n);
  // The Windows program on the second display, in console mode. The node
  // places the pointer itself (move_method "setcursorpos"): under wine an
  // absolute injected move does not move the X pointer while hooks are
  // installed. `extra` lines are added to its settings.
  std::unique_ptr<Spawned> StartWindows(const NodeSetup& n, const std::string& extra = "");

  // The Linux node "penguin" and the Windows node "window" to its right,
  // each knowing the other as a saved peer of the same group; waits until
  // both have linked by themselves.
  void StartLinkedPair(const std::string& windows_extra = "");

  // What both nodes said, and whatever the test adds (`Also`).
  std::string Said() const;
  virtual std::string Also() const { return ""; }

  // Pushes the Linux pointer against its right edge until the Windows
  // pointer leaves the place it was put at (control went over).
  bool PushLinuxRight(int y);
  // Pushes the Windows pointer against its left edge until the Linux
  // pointer appears at the Linux right edge (control went over). The Linux
  // pointer is watched, not the node's output: a push made after the
  // crossing would move it again, since under wine the park does not hold.
  bool PushWindowsLeft(int y);

  // Tells the Windows node to quit and the Linux node to stop; both end
  // cleanly and no sanitizer spoke.
  void ExpectCleanStop();

  std::string program_, prefix_, wine_;
  std::filesystem::path dir_;
  std::unique_ptr<XDesk> lin_desk_, win_desk_;
  std::unique_ptr<Spawned> lin_, win_;
};

// Two Windows nodes under wine, each in a wine prefix, a wine server and a
// virtual desktop on an Xvfb display of its own: "west", and "east" to its
// right, both of one group and linked over loopback in a network namespace
// of the test's own. West runs in the prefix that scripts/test-windows
// prepared (WINEPREFIX); east in a copy of it that the test makes.
//
// Each wine program of a side sees only that side's display and server, so
// nothing passes between the two sides but what the nodes carry: no shared
// clipboard, pointer or drag.
class WineTwins : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1280, kHeight = 800;

  struct Side {
    std::string name;
    std::string prefix;
    std::unique_ptr<XDesk> desk;
    std::unique_ptr<Spawned> node;
  };

  // Skips unless run by scripts/test-windows with every variable of
  // `needed` set (KP_WINDOWS_PROGRAM and WINEPREFIX are always needed);
  // starts both displays, makes east's prefix and points every wine program
  // of each prefix at a virtual desktop as large as its display.
  void StartDesks(const std::string& label, const std::vector<const char*>& needed);
  void TearDown() override;

  std::map<std::string, std::string> WineEnv(const Side& side) const {
    return WineEnvOf(dir_, side.prefix, side.desk->Name());
  }
  bool RunWine(const Side& side, const std::vector<std::string>& args, const std::string& label) {
    return RunWineWith(dir_, WineEnv(side), args, label) == 0;
  }
  // A wine program of the side as a child of the test; its output goes to
  // <label>.out.
  std::unique_ptr<Spawned> StartOn(const Side& side, const std::vector<std::string>& args, const std::string& label);

  // West and east, each knowing the other as a saved peer of the same
  // group; waits until both have linked by themselves.
  void StartLinkedPair(const std::string& extra = "");

  // What both nodes said, and whatever the test adds (`Also`).
  std::string Said() const;
  virtual std::string Also() const { return ""; }

  // Tells both nodes to quit; both end cleanly and no sanitizer spoke.
  void ExpectCleanStop();

  std::string program_, wine_;
  std::filesystem::path dir_;
  Side west_{"west", "", nullptr, nullptr}, east_{"east", "", nullptr, nullptr};
};

}  // namespace e2e
