// Building app::Options, the record that carries everything the node gets
// from the entry.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "app/settings/node_options.h"
#include "config/config.h"
#include "entry/args.h"
#include "entry/command.h"

namespace entry {

struct RunInput {
  std::shared_ptr<config::Config> config;
  Flags flags;
  Command command = Command::kNone;
  // The arguments after the flags (the command word first).
  std::vector<std::string> rest;
  // Every argument after the program name, as given.
  std::vector<std::string> args;
  std::filesystem::path self;
  std::filesystem::path once_work;
  // The program has a standard input of its own; without one the console
  // reads nothing.
  bool stdin_given = true;
  // Cancels the run (app::Options::Quit).
  std::stop_source run;
  // Where releases come from; an empty address means the build's own.
  update::Source update_source;
  // The run shows a window (window mode): the desktop is bound for it.
  bool window = false;
};

// The options of a console-mode run. Under -dry nothing of the desktop is
// bound: the screen, capture and injection are the dry-run replacements,
// and clipboard, cursor position, keep-awake, display, power, hotkey and
// arrangement operations stay empty (arrangement works on the made-up
// monitors of KESTRELPASS_DRY_MONITORS when that is set).
//
// `notices`, when given, gets the lines that tell what the run lacks for a
// library that is not installed (one line each, translated), for the caller
// to print once the node has started, so that the window's activity list
// keeps them too. The Windows program has none.
app::settings::Options buildOptions(const RunInput& in, std::vector<std::string>* notices = nullptr);

// Whether a window-mode run starts without showing its window: -tray, or a
// copy that joins with a pass and then installs itself (-install -pass join):
// it hands over to the installed copy about a second after its link is up,
// and that copy shows the window. Such a copy shows its own window when it
// goes on instead (its pass is refused, it must ask for a code, or the
// install fails). `can_install`: this computer has an install folder for
// the user and the program is not the installed copy itself.
bool StartsHidden(const Flags& flags, Command command, bool can_install);

// The arguments for starting the program again after an update: every
// argument but "-tray" and "--tray".
std::vector<std::string> updateArgs(const std::vector<std::string>& args);

}  // namespace entry
