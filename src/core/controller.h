// The switching heart of a node: decides for every local pointer, button,
// wheel and key event whether it stays on this computer or goes to a linked
// computer, which it then controls.
//
// Threads: the platform calls the Handler methods (one at a time, not always
// from one thread); the node's tasks and link tasks call the registry,
// setters and queries; a removal timer and kill tasks run on the Controller's
// own task group, which is stopped and joined before the Controller goes.
// Everything runs on the calling thread under one lock, mu_. While holding it
// the Controller calls only operations that return at once: Sink::Send,
// LocalScreen::Capture and WarpCursor, the DragProbe methods, the key mapper,
// the local key filter, the key trace and the non-blocking event queue.
//
// Lock order (the whole order is in docs/locks.md): the link table's lock,
// then mu_, then the paste-key lock (taken by the local key filter) and the
// platform's capture-state locks. Under mu_ a message to a peer is written
// to its connection by design: Link::Send only tries the link's send lock
// and the socket write never waits. A remote's kill function runs on a task
// of its own, never under mu_.
//
// lastInput and each remote's peer input time are atomics written without
// mu_: the Handler methods stamp lastInput before they lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "base/queue.h"
#include "base/task.h"
#include "core/controller_event.h"
#include "core/drag_probe.h"
#include "core/hotkey.h"
#include "core/key_marks.h"
#include "core/local_screen.h"
#include "core/remote.h"
#include "core/timing.h"
#include "geom/desktop.h"
#include "geom/segment.h"
#include "input/event.h"
#include "input/handler.h"
#include "proto/msg.h"

namespace core {

// Debug tracing of key decisions: a format text (Go-style verbs) and its
// arguments. The arguments live only for the call.
using KeyTrace = std::function<void(std::string_view format, std::span<const base::FmtArg> args)>;

// The local key-down filter: (key, any Ctrl held, any Meta held) -> handled.
// A press it handles is kept from this computer, and so is its release.
using LocalKeyFilter = std::function<bool(const input::Key& key, bool ctrl, bool meta)>;

// How the node's links hold their Remote.
using RemoteRef = std::shared_ptr<Remote>;

// The answer of Controller::Status.
struct ControllerStatus {
  std::string active{};  // name of the active remote, empty when local
  std::vector<RemoteInfo> remotes{};
};

// The answer of Controller::DragHome.
struct DragHomeResult {
  std::vector<std::string> files{};
  bool ok = false;
};

class Controller final : public input::Handler {
 public:
  ~Controller() override;
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // ---- input::Handler (called by the platform's capture)
  bool OnMouseMove(std::int32_t x, std::int32_t y) override;
  bool OnMouseButton(input::Button button, bool down) override;
  bool OnWheel(std::int32_t dx, std::int32_t dy) override;
  bool OnKey(const input::Key& key, bool down) override;
  // Control comes home (nothing when local).
  void ReturnHome() override;

  // ---- Registry
  // Registers a peer link. A new link to a peer that is being controlled
  // takes control over when it can (same place, no button held).
  RemoteRef AddRemote(RemoteOptions options);
  // Drops a remote. When it is active: home at once for wait <= 0; otherwise
  // home after `wait`, unless a replacement link took over in between.
  void RemoveRemoteAfter(const RemoteRef& remote, base::Duration wait);
  void UpdateRemoteDesktop(const RemoteRef& remote, const geom::Desktop& desktop);
  void SetLocalDesktop(const geom::Desktop& desktop);
  void SetPlace(const RemoteRef& remote, geom::Place place);
  void ConfirmSide(const RemoteRef& remote);
  void SetAcceptInput(const RemoteRef& remote, bool on);
  void SetBlocked(const RemoteRef& remote, bool on);
  void SetEnabled(bool on);
  // Home when this remote is the active one; answers whether it was.
  bool Release(const RemoteRef& remote);

  // ---- Displays and drags
  void SetDisplayOff(const RemoteRef& remote, bool off);
  void SetDrag(const RemoteRef& remote, bool on);
  void SetDragOut(const RemoteRef& remote, bool on);
  // The platform's drag engine, or null. Not called back after replacement.
  void SetDragProbe(std::shared_ptr<DragProbe> probe);
  // The active peer hands its drag back while the left button alone is held
  // here. `own`: the drag is the one this computer carried over.
  DragHomeResult DragHome(const RemoteRef& remote, bool own);
  // A drag came home, control is local and the left button is still held.
  bool HomeDragHeld();

  // ---- Keys
  // A hotkey whose key or modifier set is 0 becomes DefaultHotkey.
  void SetHotkey(Hotkey hotkey);
  void SetCursorKey(bool on);
  void SetLocalKeyFilter(LocalKeyFilter filter);
  void SetKeyTrace(KeyTrace trace);
  // Whether the key with this ID (input::Key::ID) was pressed here, stayed
  // on this computer and is not released yet.
  bool HoldsLocalKey(std::uint32_t id);
  // Mask of the local buttons held (bit 1 << button).
  std::uint32_t LocalButtons();

  // ---- Queries
  // Whether a remote is active.
  bool Remote();
  // Whether this remote is the active one.
  bool Controls(const RemoteRef& remote);
  ControllerStatus Status();
  // The first listed remote whose name equals `name` exactly, or null.
  RemoteRef FindByName(std::string_view name);
  // Unix nanoseconds of the last local event of any kind; 0 before the first.
  // Lock-free.
  std::int64_t LastInput() const { return last_input_.load(std::memory_order_relaxed); }
  // The outer edge pieces that lead to a remote that can be entered; empty
  // while control of other computers is off.
  std::vector<geom::Segment> CrossEdges();

  // The events for the node (capacity kEventQueue; full means dropped).
  base::Queue<Event>& Events() { return events_; }

 private:
  friend std::unique_ptr<Controller> NewController(std::shared_ptr<LocalScreen>, const geom::Desktop&,
                                                   ControllerSettings);
  Controller(std::shared_ptr<LocalScreen> screen, const geom::Desktop& local, ControllerSettings settings);

  class Locked;

  struct SentKey {
    input::Key key;      // as sent, after the key mapper
    base::TimePoint at;  // last press or auto-repeat
  };
  struct KeyDecision {
    explicit KeyDecision(bool swallow_it, std::string_view why = {}, RemoteRef to = nullptr)
        : swallow(swallow_it), reason(why), sent_to(std::move(to)) {}
    bool swallow;
    std::string_view reason;  // empty: nothing to trace
    RemoteRef sent_to;        // set when the key went to this remote
  };

  // Everything below runs under mu_.

  // controller.cpp
  void StampInput();
  void Notify(Event event);
  bool SendActive(const proto::Msg& msg);
  void Overflow(const RemoteRef& r);
  void StartKill(const RemoteRef& r);
  template <class... A>
  void Trace(std::string_view format, const A&... args) {
    if (!key_trace_) return;
    const base::FmtArg list[] = {base::FmtArg(args)..., base::FmtArg()};
    key_trace_(format, std::span<const base::FmtArg>(list, sizeof...(args)));
  }
  std::int64_t NowUnix() { return clock_.UnixNano(); }
  base::TimePoint Now() { return clock_.Now(); }
  bool Listed(const RemoteRef& r) const;

  // controller_registry.cpp
  void Fit(core::Remote& r);
  void Share();
  bool Handover(const RemoteRef& from, const RemoteRef& to);

  // controller_crossing.cpp
  bool OnMoveRemote(std::int32_t x, std::int32_t y);
  bool OnMoveLocal(std::int32_t x, std::int32_t y);
  RemoteRef Neighbor(geom::Side side, std::int32_t x, std::int32_t y);
  bool OnEdge(const core::Remote& r, std::int32_t x, std::int32_t y) const;
  bool Enter(const RemoteRef& r, geom::Side side, std::int32_t x, std::int32_t y, std::vector<std::string> files);
  void GoHome();

  // controller_edge.cpp
  geom::Side Pushing(geom::Side hits, std::int32_t y);
  // One more hit of a push against `side` at `along` (the position along the
  // edge); true once the push has lasted long enough.
  bool Streak(geom::Side side, std::int32_t along);
  void EndPush();
  // A neighbour whose place was only guessed: entered by a push against its
  // side, which makes that side its chosen place.
  bool PushInto(const RemoteRef& r, geom::Side side, std::int32_t x, std::int32_t y);
  // Makes `side` (the whole side) the chosen place of an automatically placed
  // remote, reports it and enters the remote.
  bool PlaceAndEnter(const RemoteRef& r, geom::Side side, std::int32_t x, std::int32_t y);
  void Hint(const std::string& key, base::Duration every, std::string text, std::string short_text);
  bool EdgeHint(geom::Side hits, std::int32_t x, std::int32_t y);
  bool WaitWake(core::Remote& r);

  // controller_drag.cpp
  bool DragEdge(std::int32_t x, std::int32_t y);

  // controller_keys.cpp
  KeyDecision DecideKey(const input::Key& key, bool down, base::TimePoint now);
  void TrackModifiers(std::uint32_t usage, bool down);
  bool ModsMatch() const;
  void CursorHome();

  base::Clock& clock_;
  const ControllerTiming timing_;
  const std::shared_ptr<LocalScreen> screen_;

  std::atomic<std::int64_t> last_input_{0};

  std::mutex mu_;
  geom::Desktop local_;                          // Guarded by mu_. Non-empty rects only.
  std::vector<RemoteRef> remotes_;               // Guarded by mu_. In registration order.
  bool enabled_ = true;                          // Guarded by mu_.
  int per_pc_ = 0;                               // Guarded by mu_. Monitors per computer that take part; 0: all.
  bool cursor_key_ = true;                       // Guarded by mu_.
  Hotkey hotkey_ = DefaultHotkey;                // Guarded by mu_.
  RemoteRef active_;                             // Guarded by mu_. Null while local.
  std::int32_t vx_ = 0;                          // Guarded by mu_. The virtual pointer on the active remote.
  std::int32_t vy_ = 0;                          // Guarded by mu_.
  std::int32_t park_x_ = 0;                      // Guarded by mu_. Where the local pointer is parked.
  std::int32_t park_y_ = 0;                      // Guarded by mu_.
  std::uint32_t buttons_ = 0;                    // Guarded by mu_. Local buttons held.
  std::uint32_t remote_buttons_ = 0;             // Guarded by mu_. Buttons whose press went to a remote.
  KeyMarks<base::TimePoint> local_down_;         // Guarded by mu_. Keys pressed here and not released.
  KeyMarks<SentKey> remote_down_;                // Guarded by mu_. Keys sent down to the active remote.
  KeyMarks<base::TimePoint> swallow_;            // Guarded by mu_. Keys kept from here until released.
  KeyTrace key_trace_;                           // Guarded by mu_.
  std::uint8_t ctrl_ = 0;                        // Guarded by mu_. Bit 1 left, bit 2 right key held.
  std::uint8_t alt_ = 0;                         // Guarded by mu_.
  std::uint8_t shift_ = 0;                       // Guarded by mu_.
  std::uint8_t meta_ = 0;                        // Guarded by mu_.
  LocalKeyFilter local_key_;                     // Guarded by mu_.
  std::shared_ptr<DragProbe> drag_;              // Guarded by mu_.
  bool drag_watch_ = false;                      // Guarded by mu_.
  std::vector<std::string> drag_files_;          // Guarded by mu_. Files of a drag carried into the active remote.
  std::optional<base::TimePoint> drag_ask_at_;   // Guarded by mu_.
  bool home_drag_ = false;                       // Guarded by mu_.
  std::optional<base::TimePoint> drag_home_at_;  // Guarded by mu_.
  base::TimePoint entered_at_;                   // Guarded by mu_.
  std::map<std::string, base::TimePoint, std::less<>> hint_at_;  // Guarded by mu_.
  geom::Side edge_side_;                                         // Guarded by mu_. The push streak.
  std::int32_t edge_y_ = 0;                                      // Guarded by mu_.
  int edge_count_ = 0;                                           // Guarded by mu_.
  base::TimePoint edge_start_;                                   // Guarded by mu_.
  base::TimePoint edge_last_;                                    // Guarded by mu_.
  std::vector<std::function<void()>> after_unlock_;              // Guarded by mu_. Run once mu_ is released.

  base::Queue<Event> events_{kEventQueue};
  // Last member: stopped and joined first, while everything it touches lives.
  base::TaskGroup tasks_;
};

// A Controller for this computer's monitors, with control of other computers
// on and the cursor-return hotkey DefaultHotkey. `screen` must not be null.
std::unique_ptr<Controller> NewController(std::shared_ptr<LocalScreen> screen, const geom::Desktop& local,
                                          ControllerSettings settings = {});

}  // namespace core
