#include "entry/defaults.h"

#include "app/node.h"
#include "app/settings/node_settings.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace entry {

std::string DefaultName(std::string_view host) {
  constexpr std::string_view kLocal = ".local";
  if (host.size() >= kLocal.size() && host.substr(host.size() - kLocal.size()) == kLocal) {
    host.remove_suffix(kLocal.size());
  }
  if (host.empty()) return "PC";
  return std::string(host);
}

std::string hostname() { return DefaultName(systemHostname()); }

void fillDefaults(config::Config& c) {
  if (c.name.empty()) c.name = hostname();
  app::EnsureIdentity(c);
  c.control_others = true;
  c.allow_remote = true;
  c.cursor_key = true;
  for (config::OnOff* v : {&c.auto_update, &c.auto_connect, &c.clip_share, &c.drag_files}) {
    if (!v->has_value()) *v = true;
  }
}

void askName(config::Config& c, std::stop_token stop) {
  const std::string def = c.name.empty() ? hostname() : c.name;
  std::string answer = term::Prompt(i18n::Tf("이 PC의 이름 [그냥 Enter = %s]: ", def), stop);
  c.name = answer.empty() ? def : answer;
  term::Plain("이름을 저장했습니다.\n");
}

bool prepareStart(config::Config& c, bool ask_name, int port, const std::function<bool(int)>& hand_over,
                  std::stop_token stop) {
  if (ask_name) askName(c, stop);
  fillDefaults(c);
  if (port > 0) c.port = port;
  if (hand_over && hand_over(static_cast<int>(c.port))) return true;
  if (auto saved = c.Save(); !saved && app::settings::FirstSaveFailure(saved.error())) {
    term::Plain(i18n::Tf("⚠ 설정을 저장하지 못했습니다(%v). 계속 진행합니다.", saved.error()));
  }
  return false;
}

}  // namespace entry
