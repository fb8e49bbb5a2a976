#include "app/settings/join_commands.h"

#include "base/format.h"

namespace app {

std::string WebBaseOf(std::string_view host, int web_port, int peer_port) {
  if (web_port == 80) return std::string(host);
  if (web_port <= 0) return base::Sprintf("%s:%d", host, peer_port);
  return base::Sprintf("%s:%d", host, web_port);
}

JoinCommands JoinCommandsOf(const std::string& base, const std::function<bool(std::string_view)>& can_serve) {
  JoinCommands out;
  if (!can_serve) return out;
  // The script runs only when its download succeeded: a partial file never
  // runs. PowerShell's irm throws on a failed download, so iex gets nothing.
  if (can_serve("darwin") || can_serve("linux")) out.unix_cmd = "curl -fo kp " + base + " && sh kp";
  if (can_serve("windows")) out.windows_cmd = "iex(irm " + base + ")";
  return out;
}

}  // namespace app
