// Where the settings file and the program's shipped files lie.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace config {

// The settings file's name.
inline constexpr const char* kFileName = "kestrelpass.json";

// The user's configuration folder that could not be made for the settings,
// and why: said once at start, with the place the settings went instead.
struct Unmade {
  std::filesystem::path dir;
  base::Error error;
};

// The default settings file: beside the program when its folder is known,
// not inside a macOS application bundle and writable; else UserPath (its
// folder is created with its parents, mode 0700, when missing). A user
// folder that cannot be made (a home folder that does not exist and cannot
// be created, as a service account's /nonexistent) counts as none, and is
// reported in `unmade`. Without one: beside the program when that can be
// written (the working folder when the program's folder is unknown), else
// in SpareDir, else beside the program anyway (the first save then reports
// the error). Touches the file system (write probe, folder creation).
std::filesystem::path DefaultPath(std::optional<Unmade>* unmade = nullptr);

// The folder for the settings of a run that has neither a user folder nor a
// program folder it may write to: "KestrelPass-<user id>" in /var/tmp, which
// outlasts a restart, private to the user (mode 0700, checked to be the
// user's own when it is there already). Empty where the system always has a
// user folder (Windows). Creates nothing.
std::filesystem::path SpareDir();

// The settings file in `spare` when that folder can be made private to this
// user (SpareDir's rules); else empty.
std::filesystem::path sparePathIn(const std::filesystem::path& spare);

// Makes the folder of `user_path` (UserPath) for the settings; an error
// when it cannot be made.
[[nodiscard]] base::Result<void> makeUserDir(const std::filesystem::path& user_path);

// "kestrelpass.json" in the folder "KestrelPass" of the user's configuration
// folder (on Linux $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config), or empty when there is none.
std::filesystem::path UserPath();

// The folder of the program files shipped beside the program: the bundle's
// "Contents/Resources" for a program inside a macOS application bundle, else
// the program's folder (exeDir).
std::filesystem::path FilesDir();

// The running program's folder, or empty when its path cannot be found. A
// development run (the program lies inside the build tree it was built in)
// gives the working folder instead, so that a build does not collect
// settings files.
std::filesystem::path exeDir();

// For a folder whose path ends in ".app/Contents/MacOS": the bundle folder two
// levels up; else empty.
std::filesystem::path appBundle(const std::filesystem::path& dir);

// The write probe: whether a new file can be created in `dir`.
bool writable(const std::filesystem::path& dir);

// The steps of DefaultPath and exeDir with their inputs given, for tests.
std::filesystem::path defaultPathFor(const std::filesystem::path& exe_dir, const std::filesystem::path& user_path,
                                     std::optional<Unmade>* unmade = nullptr, const std::filesystem::path& spare = {});
std::filesystem::path filesDirFor(const std::filesystem::path& exe_dir);
std::filesystem::path exeDirFor(const std::filesystem::path& exe, const std::filesystem::path& build_tree,
                                const std::filesystem::path& cwd);

}  // namespace config
