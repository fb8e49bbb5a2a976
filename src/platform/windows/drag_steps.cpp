#include "platform/windows/drag_steps.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

namespace platform::win {
namespace {

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

DragRect RectAround(int32_t x, int32_t y, int32_t size) {
  const int64_t half = size / 2;
  return DragRect{
      .left = clamp32(int64_t{x} - half),
      .top = clamp32(int64_t{y} - half),
      .right = clamp32(int64_t{x} + size - half),
      .bottom = clamp32(int64_t{y} + size - half),
  };
}

DragSteps::DragSteps(DragSystem& system, base::Clock& clock) : sys_(system), clock_(clock) {}

// ---- Any thread

void DragSteps::Watch(int32_t x, int32_t y) {
  {
    std::lock_guard lock(throttle_mu_);
    const base::TimePoint now = clock_.Now();
    // The Controller reports the held button at every motion; the window
    // only needs to follow the pointer by a few pixels, so points close to
    // the last one posted are dropped for a short while.
    if (last_at_ && now - *last_at_ < kWatchQuiet && std::abs(int64_t{x} - last_x_) < kWatchNear &&
        std::abs(int64_t{y} - last_y_) < kWatchNear) {
      return;
    }
    last_at_ = now;
    last_x_ = x;
    last_y_ = y;
  }
  sys_.Post(DragMsg::kWatch, x, y);
}

void DragSteps::forgetThrottle() {
  std::lock_guard lock(throttle_mu_);
  last_at_.reset();
}

void DragSteps::Stop() {
  forgetThrottle();
  sys_.Post(DragMsg::kStop, 0, 0);
}

void DragSteps::Handoff() {
  forgetThrottle();
  if (own_drag_.load()) {
    // The engine's own drag runs the system's modal loop on the drag
    // thread, so a posted message would wait for its end: the drop source
    // is told to cancel instead, and Escape ends the loop should it be
    // waiting for input.
    handoff_own_ = true;
    cancel_ = true;
    sys_.Spawn([this] { sys_.SendEscape(); });
    return;
  }
  sys_.Post(DragMsg::kHandoff, 0, 0);
}

std::vector<std::string> DragSteps::Files() {
  std::lock_guard lock(files_mu_);
  return files_.empty() ? dragging_ : files_;
}

void DragSteps::Begin(DragRequest request) {
  auto req = std::make_shared<DragRequest>(std::move(request));
  {
    std::lock_guard lock(begin_mu_);
    if (!begin_) {
      begin_ = req;
      if (sys_.Post(DragMsg::kBegin, 0, 0)) return;
      // Without the message the request would stay pending for good and
      // block every later drag: it ends here instead.
      begin_.reset();
    }
  }
  if (req->done) sys_.Spawn([done = std::move(req->done)] { done(false); });
}

// ---- The drag thread: the window

bool DragSteps::showAround(int32_t x, int32_t y, int32_t size) {
  const DragRect want = RectAround(x, y, size);
  if (shown_ && rect_ == want) return false;
  sys_.Show(want);
  rect_ = want;
  at_ = geom::Point{x, y};
  shown_ = true;
  return true;
}

void DragSteps::placeUnderCursor() {
  if (const auto p = sys_.Cursor()) showAround(p->x, p->y, kHoldSize);
}

bool DragSteps::cursorInWindow() {
  const auto p = sys_.Cursor();
  return p && shown_ && rect_.Contains(p->x, p->y);
}

void DragSteps::hide() {
  if (!shown_) return;
  sys_.Hide();
  shown_ = false;
}

void DragSteps::setFiles(std::vector<std::string> files) {
  std::lock_guard lock(files_mu_);
  files_ = std::move(files);
}

bool DragSteps::hasFiles() {
  std::lock_guard lock(files_mu_);
  return !files_.empty();
}

void DragSteps::finishProbe() {
  hide();
  setFiles({});
  role_ = DragRole::kIdle;
}

void DragSteps::traceProbe() {
  if (hasFiles()) return;
  if (!probe_enter_) {
    sys_.Trace(sys_.Elevated() ? kTraceElevated : kTraceNoDrag);
  } else {
    sys_.Trace(kTraceNotFiles);
  }
}

// ---- The drag thread: messages

void DragSteps::OnWatch(int32_t x, int32_t y) {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ == DragRole::kIdle) {
    role_ = DragRole::kProbe;
    setFiles({});
    probe_enter_ = false;
  }
  if (role_ != DragRole::kProbe) return;
  if (showAround(x, y, kProbeSize)) sys_.ZeroMove();
}

void DragSteps::OnStop() {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ != DragRole::kProbe) return;
  traceProbe();
  finishProbe();
}

void DragSteps::startHandoff(HandoffStep step, base::Duration deadline) {
  role_ = DragRole::kHandoff;
  hstep_ = step;
  hover_ = false;
  hended_ = false;
  hmoves_ = 0;
  placeUnderCursor();
  hdead_ = clock_.Now() + deadline;
  sys_.StartTimer(DragTimer::kHandoff, kTick);
}

void DragSteps::OnHandoff() {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ != DragRole::kIdle && role_ != DragRole::kProbe) return;
  startHandoff(HandoffStep::kWaitOver, kOverWait);
  // The zero move comes after the timer's start on Windows too; the order
  // does not matter to the system, only that the window is in place first.
  sys_.ZeroMove();
}

void DragSteps::handoffTick() {
  const base::TimePoint now = clock_.Now();
  // The user may move on while the shell's drag is being ended: the hold
  // window follows, a few times, so the release still lands on it.
  if (hstep_ != HandoffStep::kWaitEnd && !cursorInWindow() && hmoves_ < kMaxMoves) {
    ++hmoves_;
    placeUnderCursor();
    hover_ = false;
    return;
  }
  switch (hstep_) {
    case HandoffStep::kWaitOver:
      if (hover_ && cursorInWindow()) {
        // The shell's drag drops on the hold window, which takes nothing.
        sys_.LeftUp();
        hstep_ = HandoffStep::kWaitEnd;
        hdead_ = now + kEndWait;
      } else if (now >= hdead_) {
        sys_.SendEscape();
        hstep_ = HandoffStep::kEsc;
        hdead_ = now + kEscWait;
      }
      break;
    case HandoffStep::kEsc:
      if (now >= hdead_) {
        if (cursorInWindow()) sys_.LeftUp();
        hstep_ = HandoffStep::kWaitEnd;
        hdead_ = now + kEndWait;
      }
      break;
    case HandoffStep::kWaitEnd:
      if (hended_ || now >= hdead_) {
        sys_.StopTimer(DragTimer::kHandoff);
        finishProbe();
      }
      break;
  }
}

void DragSteps::OnBegin() {
  KP_DCHECK_ON_THREAD(drag_thread_);
  std::shared_ptr<DragRequest> req;
  {
    std::lock_guard lock(begin_mu_);
    req = begin_;
  }
  if (!req || recv_) return;
  if (role_ == DragRole::kProbe || role_ == DragRole::kHandoff) {
    sys_.StopTimer(DragTimer::kHandoff);
    finishProbe();
  }
  if (!sys_.MakeData(*req)) {
    endRecv(req, false);
    return;
  }
  has_data_ = true;
  recv_ = req;
  cancel_ = false;
  role_ = DragRole::kRecvPlace;
  placeUnderCursor();
  sys_.StartTimer(DragTimer::kBegin, kTick);
}

void DragSteps::recvTick() {
  sys_.StopTimer(DragTimer::kBegin);
  if (!recv_) return;
  if (role_ == DragRole::kRecvPlace) {
    placeUnderCursor();
    // The press runs here, on the drag thread: it injects the button that
    // this window is to catch, and must not wait for this thread. It comes
    // with the window's point: a press that used the system's idea of the
    // pointer could land where the pointer was before its last move (wine
    // does that), outside the window.
    if (!shown_ || !recv_->press || !recv_->press(at_)) {
      endRecv(recv_, false);
      return;
    }
    role_ = DragRole::kRecvWait;
    sys_.StartTimer(DragTimer::kBegin, kPressWait);
  } else if (role_ == DragRole::kRecvWait) {
    sys_.Trace(kTracePressMissed);
    endRecv(recv_, false);
  }
}

void DragSteps::OnTimer(DragTimer timer) {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (timer == DragTimer::kHandoff) {
    if (role_ == DragRole::kHandoff) {
      handoffTick();
    } else {
      // A tick left over from a handoff that a receive ended.
      sys_.StopTimer(DragTimer::kHandoff);
    }
  } else {
    recvTick();
  }
}

bool DragSteps::OnLeftDown() {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ != DragRole::kRecvWait || !recv_) return false;
  sys_.StopTimer(DragTimer::kBegin);
  role_ = DragRole::kRecvDrag;
  handoff_own_ = false;
  if (!recv_->paths.empty()) {
    std::lock_guard lock(files_mu_);
    dragging_ = recv_->paths;
  }
  own_drag_ = true;
  held_seen_ = false;
  hide();

  const DragLoopEnd end = sys_.RunDrag();

  {
    std::lock_guard lock(files_mu_);
    dragging_.clear();
  }
  own_drag_ = false;
  const bool handed = handoff_own_.exchange(false);
  const bool copied = !handed && end.dropped && (end.effect & kEffectCopy) != 0;
  endRecv(recv_, copied);
  if (handed) {
    // The drag went on to another computer and was cancelled here; the
    // button the user still holds is released over the hold window.
    startHandoff(HandoffStep::kEsc, kOwnEscWait);
  }
  return true;
}

void DragSteps::endRecv(const std::shared_ptr<DragRequest>& request, bool copied) {
  // The caller may pass recv_ itself, which is cleared below.
  const std::shared_ptr<DragRequest> req = request;
  hide();
  if (has_data_) {
    sys_.ReleaseData();
    has_data_ = false;
  }
  recv_.reset();
  role_ = DragRole::kIdle;
  {
    std::lock_guard lock(begin_mu_);
    if (begin_ == req) begin_.reset();
  }
  if (req && req->done) sys_.Spawn([done = req->done, copied] { done(copied); });
}

// ---- The drag thread: drop target and drop source

uint32_t DragSteps::OnDragEnter(const std::function<std::vector<std::string>()>& read_files, int32_t x, int32_t y,
                                uint32_t effect) {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ == DragRole::kProbe) {
    probe_enter_ = true;
    std::vector<std::string> files = read_files();
    if (!files.empty()) setFiles(std::move(files));
  }
  return OnDragOver(x, y, effect);
}

uint32_t DragSteps::OnDragOver(int32_t x, int32_t y, uint32_t effect) {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ == DragRole::kProbe) return hasFiles() && (effect & kEffectCopy) != 0 ? kEffectCopy : kEffectNone;
  if (role_ == DragRole::kHandoff && rect_.Contains(x, y)) hover_ = true;
  return kEffectNone;
}

void DragSteps::OnDragLeave() {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ == DragRole::kHandoff && hstep_ == HandoffStep::kWaitEnd) hended_ = true;
}

uint32_t DragSteps::OnDrop() {
  KP_DCHECK_ON_THREAD(drag_thread_);
  if (role_ == DragRole::kHandoff) hended_ = true;
  return kEffectNone;
}

DragContinue DragSteps::QueryContinue(bool escape_pressed, bool left_down) {
  if (cancel_.load() || escape_pressed) return DragContinue::kCancel;
  // The key state handed in is the drag thread's own view of the button,
  // made from the mouse messages that thread receives. The drag window never
  // takes the foreground, and a system that gives the mouse capture only to
  // the foreground's thread (wine does) sends the release to the window
  // under the pointer instead: the key state would say "down" for good and
  // the drag would never end. So the system's input state is asked too; its
  // "up" counts once it has shown the button down in this drag, since a
  // state read just after the press may not have it yet.
  if (!left_down) return DragContinue::kDrop;
  if (sys_.LeftHeld()) {
    held_seen_ = true;
    return DragContinue::kContinue;
  }
  return held_seen_ ? DragContinue::kDrop : DragContinue::kContinue;
}
}  // namespace platform::win
