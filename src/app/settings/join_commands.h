// The one-line commands that let another computer fetch and run the program.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace app::settings {

// How long the one-use pass that a right code typed on the pairing page
// earns stays good: the connection command that carries it must run within
// that time.
inline constexpr std::chrono::minutes kPassLife{10};

// The address that another computer fetches the program from: the host
// alone on web port 80, the host and the peer port without a web server
// (web port 0 or less), else the host and the web port. An IPv6 literal
// host is put in square brackets.
std::string WebBaseOf(std::string_view host, int web_port, int peer_port);

// The one-line commands that let another computer fetch and run the
// program, each empty when this computer cannot serve the program for those
// systems.
struct JoinCommands {
  std::string unix_cmd;     // macOS and Linux terminal
  std::string windows_cmd;  // Windows PowerShell
};

// `can_serve` answers for an OS word ("darwin", "linux", "windows").
JoinCommands JoinCommandsOf(const std::string& base, const std::function<bool(std::string_view)>& can_serve);

}  // namespace app::settings
