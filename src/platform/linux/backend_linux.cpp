#include "platform/linux/backend_linux.h"

#include <cstdlib>
#include <string>

#include "i18n/i18n.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/session_linux.h"

namespace platform {
namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string_view() : std::string_view(v);
}

}  // namespace

std::string_view Backend() {
  const std::string_view forced = Env("KESTRELPASS_BACKEND");
  if (forced == kBackendX11) return kBackendX11;
  if (forced == kBackendWayland) return kBackendWayland;
  if (!Env("WAYLAND_DISPLAY").empty()) return kBackendWayland;
  if (Env("XDG_SESSION_TYPE") == kBackendWayland) return kBackendWayland;
  if (!Env("DISPLAY").empty()) return kBackendX11;
  return {};
}

base::Error ErrNoDisplay() {
  return base::Error(kErrNoDisplay,
                     std::string(i18n::T("화면(X11·Wayland)을 찾을 수 없습니다. 바탕 화면에서 실행하세요")));
}

base::Result<void> Supported() {
  const std::string_view backend = Backend();
  if (backend == kBackendX11) return X11Check();
  if (backend == kBackendWayland) return WaylandCheck();
  return base::Fail(ErrNoDisplay());
}

}  // namespace platform
