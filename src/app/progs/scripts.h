// The connection scripts that a computer without the program fetches from
// this node's small web server: a POSIX sh script for macOS and Linux and a
// PowerShell script for Windows. Each downloads the program file for its
// system from this node into a fixed work folder, starts it so that it joins
// this node (with the visitor's one-use pass when there is one), and removes
// what it downloaded when the program ends.
//
// Pure functions of their inputs; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "i18n/i18n.h"

namespace app::progs {

// What one script is made of, fixed when the request arrives.
struct ScriptInput {
  i18n::Lang lang;       // the request's language
  std::string name;      // this computer's name, shown in the messages
  std::string server;    // the address the new program joins: host and peer port
  std::string web;       // "http://" and the web address; files come from web + "/f/" + target
  std::string pass;      // the visitor's one-use pass, or empty
  bool install = false;  // the install variant ("/i") rather than the one-time run
  // Whether this computer can hand out the program of a target ("darwin",
  // "linux-x64", "linux-arm64"); unset: every target.
  std::function<bool(std::string_view target)> can_serve;
};

// The sh script for macOS and Linux. On a system whose program this
// computer cannot hand out, and where no terminal is open for the program's
// questions, it says so and ends before downloading anything.
std::string MacScript(const ScriptInput& in);
// The PowerShell script for Windows.
std::string WinScript(const ScriptInput& in);

// `text` made safe inside a double-quoted sh string: backslash, double
// quote, dollar sign and backquote get a backslash before them.
std::string ShText(std::string_view text);
// `text` made safe inside a single-quoted PowerShell string: the apostrophe
// and the typographic single quotes U+2018 to U+201B are doubled.
std::string PsText(std::string_view text);
// `text` as comment lines: "# " before every line, trailing line feeds
// dropped, one line feed at the end. A carriage return also starts a new
// comment line, because PowerShell ends a line there.
std::string ScriptComment(std::string_view text);

// `host` joined with `port`; an IPv6 literal is put in square brackets.
std::string HostPort(std::string_view host, int port);

}  // namespace app::progs
