// The command line: flags first, then a command word and its arguments.
//
// A flag has one or two leading dashes; a value follows after "=" or as the
// next argument. On/off flags take a value only after "=" (true/false, 1/0,
// t/f in the usual spellings) and alone mean on. Flags end at the first
// argument that does not start with a dash (or is a lone "-"), or after "--".
// "-h", "-help" and "--help" (with or without a value) ask for help.
#pragma once

#include <string>
#include <vector>

namespace entry {

struct Flags {
  std::string config;  // -config: settings file; meaningful when has_config
  bool has_config = false;
  int port = 0;  // -port: 1..65535, 0 when not given or not above 0
  bool dry = false;
  bool console = false;
  bool browser = false;
  bool tray = false;
  std::string pass;  // -pass: one-use pairing pass (a secret: never print it)
  bool install = false;
  bool once = false;
};

struct ParsedArgs {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  Flags flags;
  // The arguments after the flags: the command word first.
  std::vector<std::string> rest;
  // What was wrong (for the debug log only; the user sees the usage text).
  std::string error;
};

// Parses `args` (without the program name). Prints nothing.
ParsedArgs ParseArgs(const std::vector<std::string>& args);

}  // namespace entry
