#include "app/installer/installer.h"

#include "assets/icon.h"
#include "base/clock.h"
#include "base/path_text.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "term/term.h"

namespace app::installer {

namespace {

// The menu icon's size, as the icon folder it goes into names it.
constexpr int kMenuIconSize = 512;

}  // namespace

base::Result<install::InstallDone> Installer::InstallSelf() {
  if (o_.SelfPath.empty() || !install::Supported())
    return base::Fail(base::Error(std::string(i18n::T("이 컴퓨터에는 설치할 수 없습니다"))));
  // The install copies the settings file: it must hold this run's state.
  if (auto saved = o_.Config->Save(); !saved) term::Debugf("설정 저장 실패: %v", saved.error());
  install::InstallRequest request;
  request.self = o_.SelfPath;
  request.files_dir = o_.FilesDir;
  request.settings = base::UTF8(o_.Config->Path());
  request.version = o_.Version;
  request.icon_png = assets::IconPNG(kMenuIconSize);
  auto installed = install::Install(request);
  if (!installed) return base::Fail(i18n::Errf("설치하지 못했습니다: %v", installed.error()));
  // Start at login is a convenience; the install stands without it.
  (void)install::SetAutoStart(true, installed->program);
  term::Printf("✔ 설치가 완료되었습니다.");
  if (installed->warning) term::Printf("✖ %v", *installed->warning);
  SetRelaunch(installed->program);
  installed_.store(true);
  // The run ends a little later, so that the page's install action still
  // gets its answer.
  if (o_.Quit) {
    spawn("quit-after-install", [this](std::stop_token stop) {
      if (base::SleepCtx(stop, o_.Timing.install_quit)) o_.Quit();
    });
  }
  return installed;
}

std::string Installer::RelaunchPath() const {
  std::lock_guard lock(mu_);
  return relaunch_;
}

void Installer::SetRelaunch(const std::string& path) {
  std::lock_guard lock(mu_);
  relaunch_ = path;
}

bool Installer::InstalledRun() const { return !o_.SelfPath.empty() && install::Installed(o_.SelfPath); }

bool Installer::InstallsAfterJoin() const { return o_.InstallAfterJoin && install::Supported() && !InstalledRun(); }

void Installer::AfterJoin() {
  if (!InstallsAfterJoin()) return;
  if (install_after_.exchange(true)) return;
  // A new link settles before the install takes the disk and ends the run.
  spawn("install-after-join", [this](std::stop_token stop) {
    if (!base::SleepCtx(stop, o_.Timing.install_after)) return;
    if (auto done = InstallSelf(); !done) {
      term::Printf("✖ %v", done.error());
      // This run goes on: the user sees it from here.
      if (o_.GUI && o_.ShowWindow) o_.ShowWindow();
    }
  });
}

bool Installer::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto started = tasks_.Go(name, std::move(fn));
  if (!started) term::Debugf("task %s: %v", name, started.error());
  return started.has_value();
}

}  // namespace app::installer
