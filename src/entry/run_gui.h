// The window-mode run: the node and its local web interface, shown in the
// program window or in the user's web browser, ended by one shutdown
// sequence.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/settings/node_options.h"

namespace entry {

struct GuiInput {
  // The run's cancellation (app::Options::Quit fires it too).
  std::stop_source run;
  // -browser: the interface opens in the web browser, never in the window.
  bool browser = false;
  // -tray: nothing opens until the node asks to show the window.
  bool tray = false;
  // The one-time work folder; empty when the run is not one-time.
  std::filesystem::path once_work;
  // The work folder's removal at the end of the run (entry/once.h); empty:
  // the removal every system shares. The Windows program cannot remove its
  // own running file and gives the removal that leaves it to a later shell.
  std::function<void()> clean_once;
  // Lines printed once the node has started, where the window's activity
  // list takes them too: what the run lacks for a library that is not
  // installed (buildOptions).
  std::vector<std::string> notices;
};

// Starts the node with `options` (made window-mode here) and its web
// interface, shows it and blocks until the run ends. Returns the exit code;
// the shutdown sequence (farewell, staged update or relaunch, log, one-time
// folder) has run by then.
int runGUI(const GuiInput& in, app::settings::Options options);

}  // namespace entry
