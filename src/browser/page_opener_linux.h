// Opening the node's page in a browser window on Linux: each browser of the
// list in app mode, then the desktop's openers, until one opens it.
//
// A program that starts has not yet opened anything. One that ends in
// failure soon after (Chromium started by root refuses to run without its
// sandbox and ends at once) makes way for the next; only when every way has
// failed is the user given the address to open by hand. A program counts as
// having opened the page when it still runs at the end of the grace period,
// or when it ended before that with exit code 0: it handed the page to a
// browser that was already running, as a browser with an open profile and
// the openers do.
//
// Threads: any thread. OpenPage blocks its caller while it watches the
// programs it starts, up to the grace period for each; the window calls it
// on a task of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/process.h"

namespace browser {

// How long a started browser or opener is watched for a failure.
inline constexpr std::chrono::seconds kStartGrace{5};

struct PageRequest {
  // The address to give each program started: asked anew for each one, as a
  // one-use address is spent by a browser that took it and then failed.
  // Empty: the page is gone, and nothing more is started.
  std::function<std::string()> address;
  // The window's size; 0 or less for either: 1120 by 740.
  int width = 0;
  int height = 0;
  // The browser's profile folder for a one-time run; empty for the user's
  // own profile.
  std::string data_dir;
  // The browser that opened the page is handed back (PageOpened::kept) so
  // that the caller can end it; otherwise it is left to the process's
  // reaper and outlives the run.
  bool keep = false;
};

struct PageOpened {
  enum class How {
    kOpened,  // a browser or an opener opened the page
    kFailed,  // none is installed, none started, or every one failed
    kStopped  // the stop came first, or the page went away
  };
  How how = How::kFailed;
  // With PageRequest::keep: the browser that opened the page, still running.
  // Also a browser that was still being watched when the stop came.
  std::optional<base::process::Child> kept;
};

// One way to open the page: a program and its arguments.
struct PageWay {
  // The address goes at the end of argv[address_at] ("--app=" for a
  // browser, empty for an opener).
  std::vector<std::string> argv;
  size_t address_at = 0;
  // A browser in app mode (kept with PageRequest::keep); else an opener.
  bool browser = false;

  // The arguments with `address` in its place.
  std::vector<std::string> For(const std::string& address) const;
};

// The ways to open the page, in the order they are tried, among the
// programs found on PATH: the browsers (google-chrome, google-chrome-stable,
// chromium, chromium-browser, microsoft-edge, brave-browser) in app mode
// with the window's size (0 or less for either: 1120 by 740), and with the
// profile folder, --no-first-run and --no-default-browser-check for a
// one-time run; then xdg-open, "gio open" and sensible-browser with the
// address alone.
std::vector<PageWay> PageWays(int width, int height, const std::string& data_dir);

// Tries the ways of PageWays in turn, watching each program it starts for
// `grace` on `clock`, until one opens the page. A stop ends the watch at
// once: the program watched then counts as the window (kept, or left to the
// reaper), and nothing more is started. Notes in the debug log why each way
// was passed over, never the address.
PageOpened OpenPage(const PageRequest& request, std::stop_token stop, base::Clock& clock = base::RealClock(),
                    base::Duration grace = kStartGrace);

}  // namespace browser
