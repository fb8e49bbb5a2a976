#include "platform/linux/system_info_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace platform {
namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

std::string_view TrimAny(std::string_view s, std::string_view chars) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(chars) - first + 1);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

std::string Join(const std::string& dir, std::string_view name) {
  return (std::filesystem::path(dir) / std::filesystem::path(name)).string();
}

// A line without its line end (LF, and a CR before it).
bool ReadLine(std::ifstream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

std::string OSName(const std::string& os_release) {
  std::ifstream in(os_release);
  if (!in) return "Linux";
  std::map<std::string, std::string, std::less<>> values;
  std::string line;
  while (ReadLine(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values[line.substr(0, eq)] = std::string(TrimAny(std::string_view(line).substr(eq + 1), "\"'"));
  }
  const std::string& name = values["NAME"];
  if (name.empty()) return "Linux";
  const std::string& version = values["VERSION_ID"];
  return version.empty() ? name : name + " " + version;
}

std::string HomeDir() {
  if (const std::string_view home = Env("HOME"); !home.empty()) return std::string(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || !pw.pw_dir) return {};
  return pw.pw_dir;
}

std::string UserDir(std::string_view name, std::string_view fallback) {
  const std::string home = HomeDir();
  std::string config(Env("XDG_CONFIG_HOME"));
  if (config.empty() || config.front() != '/') config = home.empty() ? std::string() : Join(home, ".config");
  if (!config.empty()) {
    std::ifstream in(Join(config, "user-dirs.dirs"));
    const std::string key = "XDG_" + std::string(name) + "_DIR";
    std::string line;
    while (in && ReadLine(in, line)) {
      const std::string_view text = TrimAny(line, " \t\n\v\f\r");
      const size_t eq = text.find('=');
      if (eq == std::string_view::npos || text.substr(0, eq) != key) continue;
      std::string value(TrimAny(text.substr(eq + 1), "\""));
      if (const size_t at = value.find("$HOME"); at != std::string::npos) {
        if (home.empty()) continue;
        value.replace(at, 5, home);
      }
      if (value.empty() || value.front() != '/') continue;
      if (IsFolder(value)) return value;
    }
  }
  if (home.empty()) return {};
  return Join(home, fallback);
}

std::string DownloadsDir() { return UserDir("DOWNLOAD", "Downloads"); }

std::string DesktopDir() {
  std::string dir = UserDir("DESKTOP", "Desktop");
  return IsFolder(dir) ? dir : HomeDir();
}

}  // namespace platform
