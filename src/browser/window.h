// The program's window and its small dialogs.
//
// On Linux the window is the node's local page in a Chromium-family browser
// started in app mode: a separate process, watched only for a moment after
// its start (one that ends at once in failure makes way for the next browser,
// then the desktop's openers), so closing it has no effect on the node. Run blocks the entry until Close; a
// shutdown watch on the system bus tells the entry when the computer is about
// to end. The dialogs go through the desktop's dialog programs, with the
// console as the last resort.
//
// Threads: every function may be called from any thread. One lock guards the
// window state; it is never held while programs start or dialogs wait.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "base/error.h"

namespace browser {

struct Options {
  std::string URL;
  // When set, asked for the address each time a window opens, in place of
  // URL: a one-use address keeps the page's token out of the browser's
  // command line, and every opening needs a fresh one.
  std::function<std::string()> Address;
  std::string Title;
  std::string Caption;
  int Width = 0;
  int Height = 0;
  int MinWidth = 0;
  int MinHeight = 0;
  std::string Icon;
  // Started hidden (-tray): nothing opens until Show.
  bool Hidden = false;
  // The browser's profile folder for one-time runs; empty for the user's own.
  std::string DataDir;
  // The window belongs to this run only (a one-time run): the browsers it
  // starts are ended, and waited for, when Run ends, so that none goes on
  // showing a page that is gone or writing into a folder about to be removed.
  // Otherwise a browser outlives the run.
  bool Ephemeral = false;
  std::function<void()> OnClose;
  // The system announced that it is about to shut down or restart. Called
  // from the shutdown watch's task, once per announcement.
  std::function<void()> OnShutdown;
  std::function<void(const base::Error&)> OnFail;
};

// The window cannot be made here. Made by Init.
const base::Error& ErrUnavailable();
// The window cannot be made here for the reason `cause` gives: `cause` as
// an error of ErrUnavailable's family, its text and what it wraps kept.
base::Error ErrUnavailableBecause(const base::Error& cause);
// Makes the package's translated error values; call once after the language
// is chosen.
void Init();

// Whether a window can be shown: a display (X11 or Wayland) is set.
bool Supported();
// Records the address and options, opens the window unless Hidden, starts the
// shutdown watch when OnShutdown is set, then blocks until Close (and, for an
// ephemeral window, until its browsers have ended). Returns no
// error on Linux, even when no browser could be started (the user is told).
[[nodiscard]] base::Result<void> Run(const Options& options);
// Opens the window again (a new browser window each time) once Run has
// recorded an address. Called before that, it makes Run open the window even
// when it starts hidden.
void Show();
// Hides the program window; it stays in the notification area until shown
// again. Nothing to do for a browser window (the user closes it).
void Hide();
// Ends Run once; later calls, and calls before Run, do nothing.
void Close();
// The window's caption: nothing to do for a browser window.
void SetTitle(const std::string& caption);

// An error notice: zenity, else kdialog, else a line on `err`. Waits for the
// dialog to be closed.
void Alert(const std::string& title, const std::string& text);
void Alert(const std::string& title, const std::string& text, std::ostream& err);
// What an error notice does when no dialog can be shown.
enum class AlertFallback {
  kConsole,  // a line on standard error, as Alert above
  kNone,     // nothing: the caller has printed the text on the console already
};
// An error notice with the given fallback. The Windows program always shows
// its message box.
void Alert(const std::string& title, const std::string& text, AlertFallback fallback);
// A yes/no question: zenity, else kdialog, else asked on `out` and read from
// `in`. True means yes; a dialog closed any other way than by Yes means no.
bool Confirm(const std::string& title, const std::string& text);
bool Confirm(const std::string& title, const std::string& text, std::istream& in, std::ostream& out);

}  // namespace browser
