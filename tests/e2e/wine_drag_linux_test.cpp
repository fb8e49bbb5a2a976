// Files dragged on the Windows desktop toward the Linux node: the Windows
// program as a real node under wine, in a wine virtual desktop on a display
// of its own, linked with a Linux node on another display. The user's file
// manager is played by a small wine program (kp_wine_dragger.exe) that runs
// the system's drag loop with a file list of its own; the user's hand by
// XTest on the Windows display, the left button held down.
//
// A drag crosses only toward a computer that can take a drop, and the Linux
// node has no drag engine: it tells its peers that it takes no drags. So
// the Windows node keeps the drag at its edge, the local drag ends where the
// button is let go, no file goes over, and the pointer crosses as usual once
// the button is up. The road of a drag handed over to a computer that takes
// drops is covered by the drag engine's own tests (windows/drag_windows_test).
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe), KP_WINE_DRAGGER (kp_wine_dragger.exe)
// and WINEPREFIX.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/wine_pair_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WineDrag : public WinePair {
 protected:
  void SetUp() override {
    StartDesks("wine-drag", {"KP_WINE_DRAGGER"});
    dragger_ = Env("KP_WINE_DRAGGER");
  }

  std::string Also() const override {
    return "\n--- dragger log ---\n" + ReadAll(dir_ / "dragger.log") + "\n--- dragger ---\n" +
           ReadAll(dir_ / "dragger.out");
  }

  // Starts the drag source with `paths` and waits until its window is up.
  bool StartDragger(const std::vector<fs::path>& paths) {
    SpawnSetup s;
    s.argv = {wine_, dragger_, WinPath(dir_ / "dragger.log")};
    for (const fs::path& p : paths) s.argv.push_back(WinPath(p));
    s.env = WineEnv();
    s.cwd = dir_;
    s.out = dir_ / "dragger.out";
    drag_src_ = Spawned::Start(s);
    return drag_src_ && WaitForWine([&] { return DraggerSaid("ready"); });
  }
  bool DraggerSaid(const std::string& word) const {
    return ReadAll(dir_ / "dragger.log").find(word) != std::string::npos;
  }

  void TearDown() override {
    drag_src_.reset();
    WinePair::TearDown();
  }

  std::string dragger_;
  std::unique_ptr<Spawned> drag_src_;
};

TEST_F(WineDrag, AFileDragTowardTheLinuxNodeStaysOnWindowsAndEndsThere) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
  const fs::path src = dir_ / "winfiles" / "끌기.txt";
  fs::create_directories(src.parent_path());
  { std::ofstream(src, std::ios::binary) << "dragged from the Windows desktop\n"; }
  ASSERT_TRUE(StartDragger({src})) << Said();

  Hand hand(win_desk_->Name());
  ASSERT_TRUE(hand.Ok());
  const Point linux_start{100, 100};
  lin_desk_->WarpTo(linux_start);
  // The press in the source's window starts the system's drag.
  hand.MoveTo({640, 400});
  ASSERT_TRUE(WaitForWine([&] { return win_desk_->Pointer() == Point{640, 400}; })) << Said();
  hand.Left(true);
  ASSERT_TRUE(WaitForWine([&] { return DraggerSaid("dragging"); })) << Said();

  // The drag goes to the left edge, which faces the Linux node, and pushes
  // against it. Wine's drag loop lags the pointer: the steps are slow.
  for (int x = 600; x >= 0; x -= 40) {
    hand.MoveTo({x, 400});
    std::this_thread::sleep_for(50ms);
  }
  for (int i = 0; i < 10; ++i) {
    hand.MoveTo({40, 400});
    std::this_thread::sleep_for(50ms);
    hand.MoveTo({0, 400});
    std::this_thread::sleep_for(100ms);
  }
  // Back off the edge before letting go: a pointer left at the edge with no
  // button held crosses at its next move, as always.
  hand.MoveTo({300, 400});
  hand.Left(false);
  // The release reached the source's drag loop, so the Windows node's hook,
  // which sees every event before the programs do, has seen every move
  // before it: none of them took the pointer over, and the button stayed
  // here (a crossing would have taken the release to the Linux node).
  ASSERT_TRUE(WaitForWine([&] { return DraggerSaid("ended"); })) << Said();
  EXPECT_EQ(drag_src_->Stop(0, WineLimit()), std::optional<int>(0)) << Said();
  EXPECT_EQ(win_->Output().find("'penguin' 화면으로 이동"), std::string::npos) << Said();
  EXPECT_EQ(lin_desk_->Pointer(), linux_start) << Said();

  // With the button up the pointer crosses as usual, and no file came over.
  ASSERT_TRUE(PushWindowsLeft(400)) << Said();
  // Nothing of the drag reached the Linux node's folders (its Downloads
  // among them).
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_ / "penguin", ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    EXPECT_NE(it->path().filename(), src.filename()) << it->path() << Said();
  }
  ExpectCleanStop();
}

}  // namespace
}  // namespace e2e
