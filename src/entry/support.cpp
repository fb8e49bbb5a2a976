#include "entry/support.h"

#include "entry/command.h"
#include "entry/defaults.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace entry {

int runDiag() {
  if (auto r = app::RunDiag(diagOptions()); !r) term::Plain(i18n::Tf("오류: %v", r.error()));
  term::Prompt("\n엔터 키를 누르면 창이 닫힙니다...");
  return 0;
}

int runMonitorTest(const config::Config& c, const std::string& seconds_word) {
  std::string name;
  c.Read([&](const config::Config& cfg) { name = cfg.name; });
  if (name.empty()) name = systemHostname();
  auto path = app::RunMonitorTest(monitorTestOptions(name, MonitorTestSeconds(seconds_word)));
  if (!path) {
    term::Plain(i18n::Tf("✖ 결과 파일을 저장하지 못했습니다: %v", path.error()));
  } else {
    term::Plain(i18n::Tf("결과를 이 파일에 저장했습니다(이 파일을 보내 주세요):\n  %s", *path));
  }
  term::Prompt("\n엔터 키를 누르면 창이 닫힙니다...");
  return 0;
}

}  // namespace entry
