// Running without elevation. A copy started from an elevated shell cannot
// carry files dragged from the file manager to another computer, so a
// one-time copy (-once) or one that installs itself (-install) starts a
// second copy of the program, with the same arguments, under the token of
// the desktop shell, which runs unelevated for the signed-in user. Windows
// only.
//
// Threads: the entry's thread, before any task starts; RunUnelevated blocks
// until the copy ends.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace platform {

// The current process's token is elevated.
bool Elevated();

// The copy's exit code when waiting for it or reading its code failed.
inline constexpr int kFailedWait = 1;

struct Unelevated {
  int code = 0;      // the copy's exit code
  bool ran = false;  // a copy ran; its code is the program's
};

// Not elevated: {0, false}, nothing done. Elevated: starts the copy with
// `args` (the arguments after the program's name), waits for it and answers
// its exit code, or the error that kept it from starting.
[[nodiscard]] base::Result<Unelevated> RunUnelevated(std::span<const std::wstring> args);

// The copy's command line: `program` and then `args`, each quoted by the
// rules the C runtime splits a command line by.
std::wstring UnelevatedCommandLine(const std::wstring& program, std::span<const std::wstring> args);

}  // namespace platform
