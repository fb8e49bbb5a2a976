// Files dragged over the screen edge from one Windows computer to another:
// two Windows programs as real nodes under wine, each in a wine prefix and
// a virtual desktop on a display of its own, "east" to the right of "west".
// On west the user's file manager is played by a small wine drag source
// (kp_wine_dragger.exe) that runs the system's drag loop with a file list of
// its own; on east a small wine drop target (kp_wine_droptarget.exe) covers
// the desktop and writes whatever is dropped on it into a folder. The
// user's hand is XTest on west's display: it holds the left button, drags
// to the right edge, goes on over east's desktop and lets go there.
//
// West's drag engine catches the drag at the edge, hands the files to east
// and ends its own drag without a drop; east's engine starts a drag of them
// at its pointer, which the hand's release drops on the target. The target
// reads every file through east's data object, whose reads fetch the bytes
// from west over the link.
//
// Runs only when scripts/test-windows hands it the cross-built programs:
// KP_WINDOWS_PROGRAM (KestrelPass.exe), KP_WINE_DRAGGER
// (kp_wine_dragger.exe), KP_WINE_DROPTARGET (kp_wine_droptarget.exe) and
// WINEPREFIX.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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
using Clock = std::chrono::steady_clock;

std::string Where(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Bytes that differ from offset to offset, so that a piece read twice, lost
// or out of order shows.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 0x9e3779b9u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class WineDragAcross : public WineTwins {
 protected:
  void SetUp() override {
    StartDesks("wine-drag-across", {"KP_WINE_DRAGGER", "KP_WINE_DROPTARGET"});
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(dir_ / "dropped");
  }

  std::string Also() const override {
    return "\n--- dragger log ---\n" + ReadAll(dir_ / "dragger.log") + "\n--- dragger ---\n" +
           ReadAll(dir_ / "dragger.out") + "\n--- drop target log ---\n" + ReadAll(dir_ / "target.log") +
           "\n--- drop target ---\n" + ReadAll(dir_ / "target.out") + "\n--- west's hooks ---\n" +
           ReadAll(dir_ / "west-hooks.log") + "\n--- east's hooks ---\n" + ReadAll(dir_ / "east-hooks.log") +
           "\n--- west's log, end ---\n" + LogEnd(west_) + "\n--- east's log, end ---\n" + LogEnd(east_);
  }

  std::string LogEnd(const Side& side) const {
    const std::string log = ReadAll(dir_ / side.name / "kestrelpass.log");
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
  }

  // With KP_WINE_RECORDER, what reached each desktop's programs (buttons
  // and keys, with their tags) is recorded for the failure report.
  void StartRecorders() {
    const std::string recorder = Env("KP_WINE_RECORDER");
    if (recorder.empty()) return;
    for (Side* side : {&west_, &east_}) {
      recorders_.push_back(
          StartOn(*side, {recorder, WinPath(dir_ / (side->name + "-hooks.log"))}, side->name + "-recorder"));
    }
  }

  bool Logged(const char* log, const std::string& word) const {
    return UnixLines(ReadAll(dir_ / log)).find(word) != std::string::npos;
  }

  // The drop target on east and the drag source on west, each up with its
  // window.
  bool StartPrograms(const std::vector<fs::path>& paths) {
    target_ =
        StartOn(east_, {Env("KP_WINE_DROPTARGET"), WinPath(dir_ / "target.log"), WinPath(dir_ / "dropped")}, "target");
    std::vector<std::string> args{Env("KP_WINE_DRAGGER"), "-stay", WinPath(dir_ / "dragger.log")};
    for (const fs::path& p : paths) args.push_back(WinPath(p));
    source_ = StartOn(west_, args, "dragger");
    return target_ && source_ && WaitForWine([&] { return Logged("target.log", "ready"); }) &&
           WaitForWine([&] { return Logged("dragger.log", "ready"); });
  }

  // Files of the test on west, each with its bytes.
  struct Made {
    std::string name, bytes;
  };
  std::vector<fs::path> MakeFiles(const std::vector<Made>& made) {
    std::vector<fs::path> paths;
    fs::create_directories(dir_ / "westfiles");
    for (const Made& m : made) {
      paths.push_back(dir_ / "westfiles" / m.name);
      std::ofstream(paths.back(), std::ios::binary) << m.bytes;
    }
    return paths;
  }

  // The hand presses in the drag source's window on west, drags to the
  // right edge, which faces east, and pushes against it until control goes
  // over; west's own drag then ends there without a drop.
  void DragOverTheEdge() {
    Hand& hand = *hand_;
    hand.MoveTo({640, 400});
    ASSERT_TRUE(WaitForWine([&] { return west_.desk->Pointer() == Point{640, 400}; })) << Said();
    hand.Left(true);
    ASSERT_TRUE(WaitForWine([&] { return Logged("dragger.log", "dragging"); })) << Said();
    // Wine's drag loop lags the pointer: the steps are slow.
    for (int x = 680; x < kWidth - 40; x += 40) {
      hand.MoveTo({x, 400});
      std::this_thread::sleep_for(50ms);
    }
    const std::string crossed = "▶ '" + east_.name + "' 화면으로 이동";
    const auto until = Clock::now() + WineLimit();
    while (!west_.node->AwaitOutput(crossed, 300ms) && Clock::now() < until) {
      hand.MoveTo({kWidth - 40, 400});
      std::this_thread::sleep_for(50ms);
      hand.MoveTo({kWidth - 1, 400});
    }
    ASSERT_TRUE(west_.node->AwaitOutput(crossed, 1s)) << Said();
    // West's engine released its drag over the hold window, or cancelled
    // it: either way nothing was copied on west.
    ASSERT_TRUE(WaitForWine([&] { return Logged("dragger.log", "ended"); })) << Said();
    EXPECT_TRUE(Logged("dragger.log", "ended 0x00040100 0\n") || Logged("dragger.log", "ended 0x00040101 0\n"))
        << Said();
  }

  // East came out at its left edge, in the strip the target leaves free.
  // With `pressed`, the hand first holds still until east's engine has
  // pressed the button that starts its drag (east's recorder saw it). It
  // then moves on to the right until east's pointer is well over the
  // target, and stirs it there (a step right, a step back) until
  // `until_also` holds: the system's drag loop looks at where the pointer
  // is only when it moves, and on a loaded machine east's drag may start
  // late. West reads each point against the park point in the middle, so a
  // step out and back moves east by one step.
  bool MoveEastOverTheTarget(bool pressed, const std::function<bool()>& until_also) {
    Hand& hand = *hand_;
    if (!WaitForWine([&] { return east_.desk->Pointer().x < 100; })) return false;
    if (pressed && !recorders_.empty() &&
        !WaitForWine([&] { return Logged("east-hooks.log", "button msg=0x0201 extra=0x4b50696e"); })) {
      return false;
    }
    const Point park{kWidth / 2, kHeight / 2};
    const auto step = [&](int dx) {
      hand.MoveTo({park.x + dx, park.y});
      std::this_thread::sleep_for(100ms);
      hand.MoveTo(park);
      std::this_thread::sleep_for(100ms);
    };
    const auto until = Clock::now() + WineLimit();
    while (east_.desk->Pointer().x < kWidth / 2 && Clock::now() < until) step(40);
    while (!until_also() && Clock::now() < until) {
      // Right of the middle goes back left, left of it goes right: east
      // stays over the target whatever steps were lost on the way.
      step(east_.desk->Pointer().x > kWidth / 2 ? -40 : 40);
    }
    return east_.desk->Pointer().x > 400 && until_also();
  }

  // The pair linked, the files of `made` on west and both programs up; the
  // hand then drags the files over west's right edge (DragOverTheEdge) and
  // holds the button.
  void DragFilesOverTheEdge(const std::vector<Made>& made) {
    ASSERT_NO_FATAL_FAILURE(StartLinkedPair());
    const std::vector<fs::path> paths = MakeFiles(made);
    StartRecorders();
    ASSERT_TRUE(StartPrograms(paths)) << Said();
    hand_ = std::make_unique<Hand>(west_.desk->Name());
    ASSERT_TRUE(hand_->Ok());
    ASSERT_NO_FATAL_FAILURE(DragOverTheEdge());
  }

  void TearDown() override {
    hand_.reset();
    source_.reset();
    target_.reset();
    recorders_.clear();
    WineTwins::TearDown();
  }

  std::unique_ptr<Hand> hand_;
  std::unique_ptr<Spawned> source_, target_;
  std::vector<std::unique_ptr<Spawned>> recorders_;
};

TEST_F(WineDragAcross, FilesDraggedOverTheEdgeDropOnAProgramOfTheOtherWindowsComputer) {
  // A set large enough to be offered: east then fetches each file's bytes
  // only when the drop target reads them.
  const std::vector<Made> made = {
      {"큰 파일.bin", Pattern((20 << 20) + 12345)},
      {"메모.txt", "dragged from west\r\nto east\r\n"},
      {"empty.dat", ""},
  };
  ASSERT_NO_FATAL_FAILURE(DragFilesOverTheEdge(made));

  // East's engine runs a drag of the offered files, which enters the
  // target as virtual files.
  ASSERT_TRUE(MoveEastOverTheTarget(true, [&] { return Logged("target.log", "entered"); }))
      << "east's pointer at " << Where(east_.desk->Pointer()) << Said();
  EXPECT_TRUE(Logged("target.log", "entered descriptor contents")) << Said();

  // The hand lets go over the target: east's drag drops there, and the
  // target reads every file, whose bytes come from west meanwhile.
  hand_->Left(false);
  ASSERT_TRUE(WaitForWine([&] { return Logged("target.log", "done") || Logged("target.log", "failed"); })) << Said();
  EXPECT_EQ(target_->Stop(0, WineLimit()), std::optional<int>(0)) << Said();
  for (const Made& m : made) {
    EXPECT_TRUE(Logged("target.log", "file " + m.name + " " + std::to_string(m.bytes.size()))) << m.name << Said();
    const std::string got = ReadAll(dir_ / "dropped" / m.name);
    EXPECT_EQ(got.size(), m.bytes.size()) << m.name << Said();
    EXPECT_TRUE(got == m.bytes) << m.name << " differs" << Said();
  }
  ExpectCleanStop();
  // East's engine saw the drop copied.
  EXPECT_EQ(ReadAll(dir_ / east_.name / "kestrelpass.log").find("끌어 놓기: 놓지 않음"), std::string::npos) << Said();
}

// A set small enough to be sent whole arrives on east as real files before
// the drop, and east's engine would drag them with the shell's data object
// of files. Wine has none (SHCreateDataObject answers E_NOTIMPL), so east
// cannot start that drag: the files are not lost but go to east's
// Downloads folder, and the drop target gets no drag. (The shell's object
// on Windows is covered by the engine's own tests with the call faked.)
TEST_F(WineDragAcross, ASetSentWholeGoesToDownloadsWhereWineCannotDragRealFiles) {
  const std::vector<Made> made = {
      {"작은 파일.bin", Pattern((2 << 20) + 7)},
      {"note.txt", "small\n"},
  };
  ASSERT_NO_FATAL_FAILURE(DragFilesOverTheEdge(made));

  fs::path downloads;
  ASSERT_TRUE(WaitForWine([&] {
    for (const auto& user : fs::directory_iterator(fs::path(east_.prefix) / "drive_c" / "users")) {
      const fs::path d = user.path() / "Downloads";
      if (ReadAll(d / made[1].name) == made[1].bytes && ReadAll(d / made[0].name).size() == made[0].bytes.size()) {
        downloads = d;
        return true;
      }
    }
    return false;
  })) << Said();
  for (const Made& m : made) EXPECT_TRUE(ReadAll(downloads / m.name) == m.bytes) << m.name << Said();
  // The hand goes over the target and lets go; no drag ran on east, so
  // nothing entered the target.
  EXPECT_TRUE(MoveEastOverTheTarget(false, [] { return true; })) << Said();
  hand_->Left(false);
  ExpectCleanStop();
  EXPECT_FALSE(Logged("target.log", "entered")) << Said();
}

}  // namespace
}  // namespace e2e
