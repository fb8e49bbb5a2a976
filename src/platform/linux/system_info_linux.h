// What the Linux program reads about the system and the user: the readable
// system name and the user's folders.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The readable system name from os-release: NAME, then one space and
// VERSION_ID when that is set ("Ubuntu 24.04"); "Linux" when the file cannot
// be read or has no NAME. Each line's key is the text before its first "=",
// its value the rest with every leading and trailing quote (" or ') removed;
// a later line of a key replaces an earlier one.
std::string OSName(const std::string& os_release = "/etc/os-release");

// The user's home folder: HOME, else the password database's entry; empty
// when neither knows one.
std::string HomeDir();

// A folder of user-dirs.dirs in the configuration folder (XDG_CONFIG_HOME
// when it is an absolute path, else ~/.config): the value of the first line
// "XDG_<name>_DIR=..." whose folder exists, quotes trimmed and its first
// "$HOME" replaced by the home folder. Values that are not absolute paths
// after that are skipped, as the file's format allows only those. When no
// line fits: the home folder joined with `fallback`, existing or not.
std::string UserDir(std::string_view name, std::string_view fallback);

// UserDir("DOWNLOAD", "Downloads").
std::string DownloadsDir();

// UserDir("DESKTOP", "Desktop"), or the home folder when that is not an
// existing folder.
std::string DesktopDir();

}  // namespace platform
