#include "app/settings/join_commands.h"

#include "base/format.h"

namespace app::settings {

std::string WebBaseOf(std::string_view host, int web_port, int peer_port) {
  // An IPv6 literal needs brackets in a URL, with or without a port.
  const std::string h = host.find(':') != std::string_view::npos && !host.starts_with('[')
                            ? "[" + std::string(host) + "]"
                            : std::string(host);
  if (web_port == 80) return h;
  if (web_port <= 0) return base::Sprintf("%s:%d", h, peer_port);
  return base::Sprintf("%s:%d", h, web_port);
}

JoinCommands JoinCommandsOf(const std::string& base, const std::function<bool(std::string_view)>& can_serve) {
  JoinCommands out;
  if (!can_serve) return out;
  // -f makes curl fail on an error answer, and && runs the script only when
  // the whole of it arrived: a failed or cut download is never run.
  if (can_serve("darwin") || can_serve("linux")) out.unix_cmd = "curl -fo kp " + base + " && sh kp";
  // irm fails as a whole on an error answer or a cut body, so iex never
  // runs a partial script.
  if (can_serve("windows")) out.windows_cmd = "iex(irm " + base + ")";
  return out;
}

}  // namespace app::settings
