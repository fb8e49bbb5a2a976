// Choosing the capture back end of a run, once, at start: an explicit choice
// is honoured, else the back ends are tried in a fixed order; each one passed
// over is noted in the debug log with the reason, and a user's refusal ends
// the choice instead of falling through to the next back end.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "input/capture.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/session_linux.h"

namespace platform {

struct CaptureCandidate {
  std::string name;
  // Whether the back end belongs to this session; the error says why not.
  // Not asked when the back end is named explicitly. Empty: always.
  std::function<base::Result<void>()> fits;
  // Makes the back end. An error passes it over; kErrPortalDenied (the user
  // refused) ends the choice with no back end.
  std::function<base::Result<std::shared_ptr<input::Capture>>()> make;
  // Tried only when named (the dry run), never in the fixed order.
  bool only_when_named = false;
};

struct CaptureSkip {
  std::string name;
  base::Error why;
};

struct CaptureChoice {
  // The chosen back end's name; empty when none could be had.
  std::string name;
  // Never null. Without a back end, a capture whose Run fails at once with
  // the reason (the refusal, the named back end's error, or `none`) and that
  // drops every request.
  std::shared_ptr<input::Capture> capture;
  // The back ends passed over, in order, as the debug log has them.
  std::vector<CaptureSkip> skipped;
};

// Chooses among `candidates`, in their order. `named` non-empty: only the
// candidate of that name is tried (the others are noted as skipped); empty:
// every candidate not marked only_when_named, until one fits and is made.
// `none` is the error of a run when nothing was chosen without a refusal or
// a named back end.
CaptureChoice ChooseCapture(std::span<const CaptureCandidate> candidates, std::string_view named, base::Error none);

// The Linux back ends in their fixed order: "wayland" (a Wayland session:
// WAYLAND_DISPLAY not empty or XDG_SESSION_TYPE exactly "wayland"), "x11"
// (DISPLAY not empty; its capture runs on `session`, the run's X11 session),
// and "dry" (only when named). The Wayland capture shares `wayland` with the
// rest of the run's Wayland back end.
std::vector<CaptureCandidate> LinuxCaptures(std::shared_ptr<X11Session> session,
                                            std::shared_ptr<WaylandState> wayland = nullptr);

// The capture of this run: the dry one under -dry, else the back end that
// KESTRELPASS_BACKEND names exactly ("x11" or "wayland"; any other value
// counts as unset), else the first of LinuxCaptures that fits. Without any,
// runs fail with kErrNoDisplay. The name matches Backend() of the moment.
// `session` may be null only under -dry; `wayland` as for LinuxCaptures
// (null: a state of the capture's own).
CaptureChoice ChooseLinuxCapture(bool dry, std::shared_ptr<X11Session> session,
                                 std::shared_ptr<WaylandState> wayland = nullptr);

}  // namespace platform
