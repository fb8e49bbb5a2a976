// The one-time run of this process: which folder is its work folder, and
// its removal at the end.
#pragma once

#include <filesystem>
#include <functional>

namespace entry {

// Decides the work folder once, before the settings are loaded (only when
// -config is not given): the program's own folder when it is named
// "KestrelPass-once" in any letter case; else, with -once, a new temporary
// folder; else none. A temporary folder that cannot be made leaves the run
// an ordinary one.
void startOnce(const std::filesystem::path& program, bool once_flag);

// The work folder; empty when the run is not one-time.
std::filesystem::path onceWork();

// Marks that this process handed its start over to a copy that already
// runs. That copy may run from this very folder, so a program folder that is
// the work folder then stays; nothing of this process was saved in it.
void handedOver();

// Removes the work folder, at most once per process, on every way out (a
// one-shot command, a bad flag, a failed start, the end of a node): a
// temporary folder made by this process always, the program's folder unless
// the start was handed over. Failures are ignored.
void cleanOnce();
// The same with the folder's removal given: the Windows program removes the
// folder that holds its own running file later, from a shell.
void cleanOnce(const std::function<void(const std::filesystem::path&)>& remove);

}  // namespace entry
