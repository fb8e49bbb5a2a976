#include "entry/uninstall.h"

#include <cstdio>
#include <filesystem>

#include "base/path_text.h"
#include "browser/window.h"
#include "config/config.h"
#include "config/paths.h"
#include "i18n/i18n.h"
#include "install/install.h"

namespace entry {

UninstallOps uninstallOps() {
  UninstallOps ops;
  ops.dir = [] { return install::Dir(); };
  ops.installed = [] { return install::Present(); };
  ops.confirm = [](const std::string& title, const std::string& text) { return browser::Confirm(title, text); };
  ops.alert = [](const std::string& title, const std::string& text) { browser::Alert(title, text); };
  ops.stop_running = [](int port) { install::StopRunning(port); };
  ops.uninstall = [] { return install::Uninstall(); };
  ops.remove_files_later = [] { return removeInstallFolder(); };
  return ops;
}

int uninstall(const UninstallOps& ops) {
  const std::string title(i18n::T("KestrelPass 제거"));
  const std::string dir = ops.dir ? ops.dir() : std::string();
  if (dir.empty()) {
    const std::string text = std::string(i18n::T("이 운영체제에서는 제거 명령을 쓸 수 없습니다.")) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return 1;
  }
  if (ops.installed && !ops.installed()) {
    if (ops.alert) {
      ops.alert(title, i18n::Tf("KestrelPass가 이 사용자에게 설치되어 있지 않습니다(%s에 없음). 제거한 것은 없으며, "
                                "이 프로그램과 설정은 그대로 있습니다.",
                                dir));
    }
    return 0;
  }
  if (!ops.confirm || !ops.confirm(title, std::string(i18n::T("설정과 연결 기록도 함께 지워집니다. 제거할까요?"))))
    return 0;
  int port = 24850;
  auto loaded = config::Load(base::PathFromUTF8(dir) / config::kFileName);
  if (!loaded.error) {
    loaded.config->Read([&](const config::Config& c) {
      if (c.port > 0 && c.port <= 65535) port = static_cast<int>(c.port);
    });
  }
  auto alert = [&](const std::string& text) {
    if (ops.alert) ops.alert(title, text);
  };
  if (ops.stop_running) ops.stop_running(port);
  if (auto done = ops.uninstall ? ops.uninstall() : base::Result<void>(); !done) {
    alert(std::string(i18n::T("제거하지 못했습니다.")) + "\n\n" + done.error().Text());
    return 1;
  }
  alert(std::string(i18n::T("제거했습니다.")));
  if (auto later = ops.remove_files_later ? ops.remove_files_later() : base::Result<void>(); !later) {
    alert(std::string(i18n::T("설치 폴더를 지우지 못했습니다. 직접 지워 주세요.")) + "\n\n" + dir);
    return 1;
  }
  return 0;
}

}  // namespace entry
