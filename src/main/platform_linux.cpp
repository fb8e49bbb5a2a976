// The platform bindings of the Linux program.
//
// TODO: bind the platform package (back-end choice, X11 and Wayland capture,
// injection, monitors, clipboard, keep-awake, power) once it is built. Until
// then a run that is not dry gets the display check alone and a node that
// neither captures nor injects.
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "app/dry_screen.h"
#include "app/tracking_injector.h"
#include "i18n/i18n.h"
#include "main/platform.h"
#include "main/uninstall.h"

namespace entry {

namespace {

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

// The display back end: "x11", "wayland", or empty when there is no display.
std::string_view backend() {
  const std::string_view forced = env("KESTRELPASS_BACKEND");
  if (forced == "x11" || forced == "wayland") return forced;
  if (!env("WAYLAND_DISPLAY").empty()) return "wayland";
  if (env("XDG_SESSION_TYPE") == "wayland") return "wayland";
  if (!env("DISPLAY").empty()) return "x11";
  return {};
}

}  // namespace

base::Result<void> checkDesktop() {
  if (backend().empty()) {
    return base::Fail(i18n::Errf("화면(X11·Wayland)을 찾을 수 없습니다. 바탕 화면에서 실행하세요"));
  }
  return {};
}

void bindDesktop(app::Options& o, const config::Config&) {
  o.Screen = std::make_shared<app::NoScreen>();
  o.RunHooks = app::NoHooks;
  o.Injector = std::make_shared<app::NullInjector>();
  o.Monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; };
}

void bindSystem(app::Options& o) {
  o.OSName = "Linux";
  if (!o.Monitors) o.Monitors = [] { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; };
}

UninstallOps uninstallOps() {
  // TODO: the install folder, dialogs and removal of the install package.
  return {};
}

void setConsoleTitle(const std::string& title) {
  if (isatty(STDOUT_FILENO) == 0) return;
  // One write, so the sequence never mixes with a console line.
  const std::string seq = "\x1b]0;" + title + "\a";
  [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, seq.data(), seq.size());
}

}  // namespace entry
