// The settings file of a run, the same on every system: which file it is,
// reading it, and the log that starts beside it.
#pragma once

#include <filesystem>
#include <memory>

#include "base/error.h"
#include "config/config.h"
#include "entry/args.h"

namespace entry {

// The settings file: the one -config names (UTF-8 on every system), else
// the one in the one-time work folder, else the default place.
std::filesystem::path SettingsPath(const Flags& flags);

// Reads the settings file of SettingsPath and starts the log beside it. A
// file that cannot be read gives the message for the user, with the file's
// name and what to do about it; the log is not started then.
[[nodiscard]] base::Result<std::shared_ptr<config::Config>> LoadSettings(const Flags& flags);

}  // namespace entry
