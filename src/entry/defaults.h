// The settings every start fills in, and the computer's name.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"

namespace entry {

// The default name for a host name: without a trailing ".local", "PC" when
// nothing is left.
std::string DefaultName(std::string_view host);
// This computer's default name (DefaultName of the system's host name).
std::string hostname();
// The system's host name as it is; empty when unknown.
std::string systemHostname();

// Fills the defaults of a start on a record that no other task holds yet:
// the name, the identity (app::EnsureIdentity), control of other computers,
// remote control and the cursor-return hotkey switched on, and the
// automatic update, automatic connection, clipboard sharing and file
// dragging switches on when absent (a stored false stays).
void fillDefaults(config::Config& c);

// Asks for this computer's name on the console; an empty answer keeps the
// offered default. Not saved here. Same ownership rule as fillDefaults.
void askName(config::Config& c, std::stop_token stop = {});

// The settings steps of a node start, on a record no other task holds yet:
// asks the name first when `ask_name`, fills the defaults, takes `port`
// when above 0, then offers the start to a running copy through `hand_over`
// (with the port; may be empty) before anything is saved, so a second start
// never overwrites the running copy's newer settings. Returns true when the
// running copy took over: nothing was saved and the run ends. Otherwise
// calls `going_on` (when given; the caller starts its log there, which a
// start that hands over must not touch), then saves the record; a failed
// save is a warning line and the start goes on.
bool prepareStart(config::Config& c, bool ask_name, int port, const std::function<bool(int)>& hand_over,
                  std::stop_token stop = {}, const std::function<void()>& going_on = {});

}  // namespace entry
