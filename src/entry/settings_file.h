// The settings file of a run, the same on every system: which file it is,
// reading it, and the log that starts beside it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/config.h"
#include "config/paths.h"
#include "entry/args.h"

namespace entry {

// The settings file: the one -config names (UTF-8 on every system), else
// the one in the one-time work folder, else, for a program that runs from
// an AppImage, appImageSettingsPath's, else the default place. A user
// folder that could not be made on the way is reported in `unmade`.
std::filesystem::path SettingsPath(const Flags& flags, std::optional<config::Unmade>* unmade = nullptr);

// The settings file of a program that runs from an AppImage: `self` lies
// inside `appdir` (the AppImage's APPDIR, the folder its image is mounted
// or unpacked in). The image's folder is read-only when mounted and removed
// at the exit when unpacked, so both ways keep the file in one place:
// `user_path` (config::UserPath), its folder made when missing; else (no
// user folder, or one that cannot be made, reported in `unmade`) beside the
// AppImage file `appimage` when that folder can be written, else in the
// private folder `spare` (config::SpareDir), else beside the AppImage file
// anyway. Empty for any other program, and when no place is known.
std::filesystem::path appImageSettingsPath(const std::filesystem::path& self, const std::string& appdir,
                                           const std::string& appimage, const std::filesystem::path& user_path,
                                           std::optional<config::Unmade>* unmade = nullptr,
                                           const std::filesystem::path& spare = {});

// Reads the settings file of SettingsPath and starts the log beside it. A
// file that cannot be read gives the message for the user, with the file's
// name and what to do about it; the log is not started then. When the
// user's configuration folder could not be made, `note` receives the line
// that says so and where the settings are kept instead (empty otherwise),
// for the caller to say once.
[[nodiscard]] base::Result<std::shared_ptr<config::Config>> LoadSettings(const Flags& flags,
                                                                         std::string* note = nullptr);

}  // namespace entry
