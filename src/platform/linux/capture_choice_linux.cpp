#include "platform/linux/capture_choice_linux.h"

#include <cstdlib>
#include <utility>

#include "platform/dry/capture.h"
#include "platform/linux/backend_linux.h"
#include "platform/wayland/capture_linux.h"
#include "platform/x11/capture_linux.h"
#include "term/term.h"

namespace platform {
namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

// What a run gets when no back end could be had: the reason, at once.
class NoCapture final : public input::Capture {
 public:
  explicit NoCapture(base::Error why) : why_(std::move(why)) {}

  // input::Capture
  base::Result<void> Run(input::Handler&, std::stop_token) override { return base::Fail(why_); }
  void Grab(std::int32_t, std::int32_t) override {}
  void Release() override {}
  void Warp(std::int32_t, std::int32_t) override {}
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}

 private:
  const base::Error why_;
};

}  // namespace

CaptureChoice ChooseCapture(std::span<const CaptureCandidate> candidates, std::string_view named, base::Error none) {
  CaptureChoice choice;
  base::Error why_none = std::move(none);
  auto skip = [&](const CaptureCandidate& c, base::Error why) {
    term::Debugf("capture: %s skipped (%v)", c.name, why);
    choice.skipped.push_back(CaptureSkip{c.name, std::move(why)});
  };
  // Makes the back end; on a failure notes why and answers false.
  auto take = [&](const CaptureCandidate& c) {
    auto made = c.make();
    if (made && *made) {
      term::Debugf("capture: %s chosen", c.name);
      choice.name = c.name;
      choice.capture = std::move(*made);
      return true;
    }
    base::Error why = made ? base::Error("no capture made") : made.error();
    if (why.Is(kErrPortalDenied) || !named.empty()) why_none = why;
    skip(c, std::move(why));
    return false;
  };
  auto done = [&] {
    if (!choice.capture) choice.capture = std::make_shared<NoCapture>(why_none);
    return std::move(choice);
  };

  if (!named.empty()) {
    // Only the named back end is tried; a failure of it is the answer.
    const CaptureCandidate* pick = nullptr;
    for (const CaptureCandidate& c : candidates) {
      if (c.name == named) {
        pick = &c;
      } else if (!c.only_when_named) {
        skip(c, base::Error("another back end was named: " + std::string(named)));
      }
    }
    if (pick != nullptr) take(*pick);
    return done();
  }
  for (const CaptureCandidate& c : candidates) {
    if (c.only_when_named) continue;
    if (c.fits) {
      if (auto fits = c.fits(); !fits) {
        skip(c, fits.error());
        continue;
      }
    }
    if (take(c)) break;
    // The user's answer holds for every back end: none is tried behind it.
    if (choice.skipped.back().why.Is(kErrPortalDenied)) break;
  }
  return done();
}

std::vector<CaptureCandidate> LinuxCaptures(std::shared_ptr<X11Session> session,
                                            std::shared_ptr<WaylandState> wayland) {
  if (!wayland) wayland = std::make_shared<WaylandState>();
  std::vector<CaptureCandidate> list;
  list.push_back(CaptureCandidate{
      .name = std::string(kBackendWayland),
      .fits = []() -> base::Result<void> {
        if (!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == kBackendWayland) return {};
        return base::Fail(base::Error("no Wayland session (WAYLAND_DISPLAY empty, XDG_SESSION_TYPE not wayland)"));
      },
      .make = [wayland]() -> base::Result<std::shared_ptr<input::Capture>> { return NewWaylandCapture(wayland); },
  });
  list.push_back(CaptureCandidate{
      .name = std::string(kBackendX11),
      .fits = []() -> base::Result<void> {
        if (!Env("DISPLAY").empty()) return {};
        return base::Fail(base::Error("DISPLAY is empty"));
      },
      .make = [session]() -> base::Result<std::shared_ptr<input::Capture>> { return NewX11Capture(session); },
  });
  list.push_back(CaptureCandidate{
      .name = "dry",
      .fits = {},
      .make = []() -> base::Result<std::shared_ptr<input::Capture>> { return std::make_shared<DryCapture>(); },
      .only_when_named = true,
  });
  return list;
}

CaptureChoice ChooseLinuxCapture(bool dry, std::shared_ptr<X11Session> session, std::shared_ptr<WaylandState> wayland) {
  std::string_view named;
  const std::string_view forced = Env("KESTRELPASS_BACKEND");
  if (dry) {
    named = "dry";
  } else if (forced == kBackendX11 || forced == kBackendWayland) {
    named = forced;
  }
  const std::vector<CaptureCandidate> list = LinuxCaptures(std::move(session), std::move(wayland));
  return ChooseCapture(list, named, ErrNoDisplay());
}

}  // namespace platform
