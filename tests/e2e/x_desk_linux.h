// A desktop for end-to-end tests: a private Xvfb server and the test's own
// connection to it, which drives input with XTest, asks where the pointer
// is, and keeps a focused window that records what is typed into it.
// Linked straight against libX11 and libXtst (the test is not the program).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e/spawned_linux.h"
#include "fakes/xvfb_linux.h"

typedef struct _XDisplay Display;

namespace e2e {

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Not thread-safe: one test thread uses it.
class XDesk {
 public:
  // Starts Xvfb (the tests' one launcher, fakes/xvfb_linux.h) with one
  // screen of `width` x `height`, its log in `dir` under `label`, and
  // connects. Empty when Xvfb is missing or does not come up within `limit`.
  static std::unique_ptr<XDesk> Start(const std::filesystem::path& dir, const std::string& label, int width, int height,
                                      std::chrono::milliseconds limit);
  ~XDesk();
  // Whether an Xvfb program is on the PATH.
  static bool Available();

  const std::string& Name() const { return name_; }  // ":N"
  int Width() const { return width_; }
  int Height() const { return height_; }

  // The pointer's place on the root window (one round trip).
  Point Pointer() const;
  // Puts the pointer at `p` without any input event (XWarpPointer), so
  // that a capture that watches input devices does not see it.
  void WarpTo(Point p);
  // XTest input, flushed at once.
  void MoveTo(Point p);
  void MoveBy(int dx, int dy);
  void Key(unsigned keycode, bool down);
  // Presses and releases a button (4 and 5 are wheel notches).
  void Click(unsigned button);
  // Types ASCII text key by key (Shift where the key map needs it).
  void Type(const std::string& text);

  // Maps a window over the whole screen and gives it the keyboard focus;
  // from then on Typed() and Clicks() tell what reached it. False when the
  // window did not come up.
  bool Record();
  // The text typed into the window so far, and the number of key presses
  // it got (also those that make no text). Reads the pending events.
  const std::string& Typed();
  int KeyPresses();
  // The buttons pressed in the window so far, in order ("1 3 4").
  const std::string& Clicks();

 private:
  XDesk(std::unique_ptr<fakes::XvfbServer> server, std::string name, int width, int height, Display* dpy)
      : server_(std::move(server)), name_(std::move(name)), width_(width), height_(height), dpy_(dpy) {}
  void pump();

  std::unique_ptr<fakes::XvfbServer> server_;
  std::string name_;
  int width_, height_;
  Display* dpy_;
  unsigned long window_ = 0;
  std::string typed_;
  std::string clicks_;
  int presses_ = 0;
};

// The user's hand on a display for a drag: moves and the left button held
// down or let go, all on one connection of its own, so that they reach the
// server in the order made. Not thread-safe: one test thread uses it.
class Hand {
 public:
  explicit Hand(const std::string& display);
  ~Hand();
  Hand(const Hand&) = delete;
  Hand& operator=(const Hand&) = delete;

  // Whether the display could be opened.
  bool Ok() const { return dpy_ != nullptr; }
  // XTest input, flushed at once.
  void MoveTo(Point p);
  void Left(bool down);

 private:
  Display* dpy_;
};

// Runs xclip on a desktop's clipboard, with the given target ("" for
// xclip's own choice): with `in`, copies it (xclip stays behind as the
// owner); without, answers the clipboard's content. Nothing when xclip
// could not run.
std::optional<std::string> Xclip(const XDesk& desk, const std::string& target, const std::optional<std::string>& in);
// Whether xclip is installed.
bool HasXclip();

}  // namespace e2e
