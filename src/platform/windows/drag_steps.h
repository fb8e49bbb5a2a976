// The steps of the Windows drag engine, apart from the Win32 calls that carry
// them out, so that they can be played with a fake clock and a recording
// system on any computer.
//
// The engine does three jobs with one invisible window:
// - probe: while the user drags files in the shell and the pointer reaches a
//   screen edge, a tiny window follows the pointer and the files of the drag
//   that enters it are read;
// - handoff: once the drag went on to another computer, the local drag is
//   ended without dropping anything (a release over the hold window, or
//   Escape), or the engine's own running drag is cancelled;
// - receive: a drag of real or virtual files is started at the pointer, as if
//   the user had pressed the left button on them there, and its end tells
//   whether a drop target copied them.
//
// Threads: the "any thread" methods are the dragger's face (the Controller
// calls Watch, Stop and Handoff under its lock, node tasks call Begin and
// Files); they never wait for the drag thread, they only post to it. The
// "drag thread" methods run on the engine's window thread only: the window
// procedure, its timers and the drop target and drop source entry points.
// Lock order: begin_mu_, files_mu_ and throttle_mu_ are leaves, never held
// while the system is called (except Post under begin_mu_, which only
// queues a message) or a callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/thread_checker.h"
#include "desktop/dragger.h"
#include "geom/point.h"

namespace platform::win {

// The window's side while it probes, and while it holds the pointer for a
// handoff or a receive.
inline constexpr int32_t kProbeSize = 24;
inline constexpr int32_t kHoldSize = 200;

enum class DragRole : int {
  kIdle = 0,       // nothing running; window hidden
  kProbe = 1,      // the small window follows the pointer at the edge
  kHandoff = 2,    // ending a local drag
  kRecvPlace = 3,  // the hold window sits under the pointer; press not yet asked
  kRecvWait = 4,   // waiting for the left-button press on the hold window
  kRecvDrag = 5,   // the engine's own drag runs (the system's modal loop)
};

enum class HandoffStep : int {
  kWaitOver = 0,  // wait for the drag over the window, or the deadline
  kEsc = 1,       // Escape was sent or the own drag cancelled; release next
  kWaitEnd = 2,   // wait for the drag to end
};

// The two timers of the drag window (their Win32 ids).
enum class DragTimer : int { kHandoff = 1, kBegin = 2 };

// What the dragger's face posts to the drag window.
enum class DragMsg { kWatch, kStop, kHandoff, kBegin };

// A window rectangle, right and bottom exclusive.
struct DragRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool Contains(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
  friend bool operator==(const DragRect&, const DragRect&) = default;
};

// The rectangle of side `size` centred on (x, y); near the ends of the
// coordinate range it is clamped rather than wrapped.
DragRect RectAround(int32_t x, int32_t y, int32_t size);

// One requested drag: real files (paths) or the files of an on-demand set.
struct DragRequest {
  std::vector<std::string> paths;
  std::shared_ptr<vfile::Set> set;
  desktop::Dragger::DragPress press;
  desktop::Dragger::DragDone done;
};

// How the system's drag loop ended: whether it ended with a drop, and the
// effect the drop target answered.
struct DragLoopEnd {
  bool dropped = false;
  uint32_t effect = 0;
};

// What the drop source tells the system's drag loop.
enum class DragContinue { kContinue, kDrop, kCancel };

// The drop effects the engine offers and answers.
inline constexpr uint32_t kEffectNone = 0;
inline constexpr uint32_t kEffectCopy = 1;

// The system under the steps. The Windows engine makes the Win32 calls;
// tests record them.
class DragSystem {
 public:
  virtual ~DragSystem() = default;

  // ---- Any thread; none waits.
  // Queues `msg` (with a point for kWatch) to the drag window; false when it
  // could not be queued.
  virtual bool Post(DragMsg msg, int32_t x, int32_t y) = 0;
  // Runs fn on a task of its own, never on the drag thread when that can be
  // helped.
  virtual void Spawn(std::function<void()> fn) = 0;
  // Injects Escape down and up, tagged as the program's own input.
  virtual void SendEscape() = 0;

  // ---- The drag thread.
  virtual std::optional<geom::Point> Cursor() = 0;
  // Moves the window to `r` (top-most, not activated) and shows it.
  virtual void Show(const DragRect& r) = 0;
  virtual void Hide() = 0;
  // A tagged zero mouse move: the system's drag loop looks at the window
  // now under the pointer.
  virtual void ZeroMove() = 0;
  // A tagged left-button release.
  virtual void LeftUp() = 0;
  virtual void StartTimer(DragTimer timer, base::Duration period) = 0;
  virtual void StopTimer(DragTimer timer) = 0;
  // Makes the data object of the request (a shell object of real files, or
  // the virtual-file object of the set); false when it cannot be made.
  virtual bool MakeData(const DragRequest& request) = 0;
  // Gives back the engine's reference to the object MakeData made.
  virtual void ReleaseData() = 0;
  // Runs the system's modal drag loop with that object; the window's
  // messages and the drop source keep being served meanwhile.
  virtual DragLoopEnd RunDrag() = 0;
  // Whether the left button is down now, as the system's input state has
  // it (not as the messages of the drag thread have it).
  virtual bool LeftHeld() = 0;
  // Whether this program runs with an elevated token.
  virtual bool Elevated() = 0;
  // A line for the debug log.
  virtual void Trace(const std::string& line) = 0;
};

class DragSteps {
 public:
  // How long Watch keeps quiet about a point within kWatchNear pixels of the
  // last one posted.
  static constexpr base::Duration kWatchQuiet = std::chrono::milliseconds(150);
  static constexpr int32_t kWatchNear = 6;
  // The tick of both timers, and the time a press has to reach the hold
  // window once asked for.
  static constexpr base::Duration kTick = std::chrono::milliseconds(40);
  static constexpr base::Duration kPressWait = std::chrono::milliseconds(1000);
  // Deadlines of the handoff steps: wait for the drag over the window, then
  // after Escape, then for the drag's end; and after the own drag was
  // cancelled.
  static constexpr base::Duration kOverWait = std::chrono::milliseconds(400);
  static constexpr base::Duration kEscWait = std::chrono::milliseconds(150);
  static constexpr base::Duration kEndWait = std::chrono::milliseconds(500);
  static constexpr base::Duration kOwnEscWait = std::chrono::milliseconds(60);
  // How often a handoff moves the hold window back under the pointer.
  static constexpr int kMaxMoves = 10;

  // The traces of a probe that found no files.
  static constexpr const char* kTraceElevated =
      "끌어 놓기: 화면 끝의 놓기 창에 끌기가 들어오지 않음 — KestrelPass가 관리자 권한으로 실행 중이라 Windows가 "
      "탐색기의 끌기를 막음";
  static constexpr const char* kTraceNotFiles = "끌어 놓기: 화면 끝에서 끄는 것이 파일이 아님";
  static constexpr const char* kTraceNoDrag = "끌어 놓기: 화면 끝의 놓기 창에 끌기가 들어오지 않음";
  // A received drag whose press never reached the hold window.
  static constexpr const char* kTracePressMissed = "끌어 놓기: 누른 단추가 놓기 창에 오지 않아 끌기를 시작하지 못함";

  // Both must outlive the steps.
  DragSteps(DragSystem& system, base::Clock& clock);
  DragSteps(const DragSteps&) = delete;
  DragSteps& operator=(const DragSteps&) = delete;

  // Binds the drag-thread checks to the calling thread (the drag thread
  // calls it first thing).
  void AttachDragThread() { drag_thread_.Attach(); }

  // ---- Any thread (the dragger's face)
  void Watch(int32_t x, int32_t y);
  void Stop();
  void Handoff();
  // The files of the shell drag the probe caught, else those of the
  // engine's own running drag of real files, else none.
  std::vector<std::string> Files();
  // One drag at a time: while one is requested or running, done(false) on
  // a task of its own at once.
  void Begin(DragRequest request);
  // The engine's own running drag is to be cancelled.
  void Cancel() { cancel_ = true; }

  // ---- The drag thread
  void OnWatch(int32_t x, int32_t y);
  void OnStop();
  void OnHandoff();
  void OnBegin();
  void OnTimer(DragTimer timer);
  // The left button went down on the window; true when the press started
  // the receive drag (the message is then handled).
  bool OnLeftDown();

  // Drop target. `read_files` reads the file list of the entering drag; it
  // is called only while the probe runs. Each answers the effect to report.
  uint32_t OnDragEnter(const std::function<std::vector<std::string>()>& read_files, int32_t x, int32_t y,
                       uint32_t effect);
  uint32_t OnDragOver(int32_t x, int32_t y, uint32_t effect);
  void OnDragLeave();
  uint32_t OnDrop();
  // Drop source: `left_down` is the left button's bit of the key state
  // that the system's drag loop hands in. The button also counts as
  // released when the system's input state says so (LeftHeld), once it has
  // shown the button down in this drag.
  DragContinue QueryContinue(bool escape_pressed, bool left_down);

  // ---- For tests (drag thread)
  DragRole Role() const { return role_; }
  HandoffStep Step() const { return hstep_; }
  bool Shown() const { return shown_; }
  DragRect Rect() const { return rect_; }

 private:
  bool showAround(int32_t x, int32_t y, int32_t size);
  void placeUnderCursor();
  bool cursorInWindow();
  void hide();
  void finishProbe();
  void traceProbe();
  void startHandoff(HandoffStep step, base::Duration deadline);
  void handoffTick();
  void recvTick();
  void endRecv(const std::shared_ptr<DragRequest>& request, bool copied);
  void forgetThrottle();
  void setFiles(std::vector<std::string> files);
  bool hasFiles();

  DragSystem& sys_;
  base::Clock& clock_;
  base::ThreadChecker drag_thread_;

  // The drag thread's own state.
  DragRole role_ = DragRole::kIdle;
  DragRect rect_;
  geom::Point at_;  // the point the window is centred on
  bool shown_ = false;
  bool probe_enter_ = false;
  HandoffStep hstep_ = HandoffStep::kWaitOver;
  bool hover_ = false;
  bool hended_ = false;
  base::TimePoint hdead_{};
  int hmoves_ = 0;
  std::shared_ptr<DragRequest> recv_;
  bool has_data_ = false;
  // The system's input state has shown the left button down during the own
  // drag (QueryContinue).
  bool held_seen_ = false;

  // Shared with the dragger's face.
  std::atomic<bool> cancel_{false};
  std::atomic<bool> own_drag_{false};
  std::atomic<bool> handoff_own_{false};

  std::mutex begin_mu_;
  std::shared_ptr<DragRequest> begin_;  // Guarded by begin_mu_.

  std::mutex files_mu_;
  std::vector<std::string> files_;     // Guarded by files_mu_. From the probe.
  std::vector<std::string> dragging_;  // Guarded by files_mu_. The own drag's paths.

  std::mutex throttle_mu_;
  std::optional<base::TimePoint> last_at_;  // Guarded by throttle_mu_.
  int32_t last_x_ = 0, last_y_ = 0;         // Guarded by throttle_mu_.
};

}  // namespace platform::win
