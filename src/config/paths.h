// Where the settings file and the program's shipped files lie.
#pragma once

#include <filesystem>

namespace config {

// The settings file's name.
inline constexpr const char* kFileName = "kestrelpass.json";

// The default settings file: beside the program when its folder is known,
// not inside a macOS application bundle and writable; else UserPath (its
// folder is created with its parents, mode 0700, when missing); else beside
// the program anyway, or in the working folder when the program's folder is
// unknown. When the user folder cannot be created the path is still returned
// and the first save reports the error. Touches the file system (write probe,
// folder creation).
std::filesystem::path DefaultPath();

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
std::filesystem::path defaultPathFor(const std::filesystem::path& exe_dir, const std::filesystem::path& user_path);
std::filesystem::path filesDirFor(const std::filesystem::path& exe_dir);
std::filesystem::path exeDirFor(const std::filesystem::path& exe, const std::filesystem::path& build_tree,
                                const std::filesystem::path& cwd);

}  // namespace config
