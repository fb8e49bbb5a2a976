#include "platform/windows/bind_windows.h"

#include <windows.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include "base/win_text.h"
#include "config/config.h"
#include "platform/bind.h"
#include "platform/dry/capture.h"
#include "platform/dry/desktop.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/drag_windows.h"
#include "platform/windows/injector_windows.h"
#include "platform/windows/monitors_windows.h"
#include "platform/windows/screen_windows.h"
#include "platform/windows/services_windows.h"

namespace platform {
namespace {

std::string envUtf8(const wchar_t* name) {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(name, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return base::win::Narrow(buf);
}

void bindDry(app::settings::Options& o, std::shared_ptr<desktop::Desktop> system) {
  o.Capture = std::make_shared<DryCapture>();
  // Tests play local input into a dry run from a file, and may make up the
  // monitors. The real monitor list comes with the Windows monitor work; a
  // dry run without made-up monitors shows one of 1920 by 1080 meanwhile.
  BindDryStandIns(o, envUtf8(L"KESTRELPASS_DRY_INPUT"));
  o.Desk = NewDryDesktop(DryDesktopParts{
      .system = std::move(system),
      .monitors = envUtf8(L"KESTRELPASS_DRY_MONITORS"),
      .real_monitors = nullptr,
  });
}

// The drag engine's window, for the cursor cover to stay below while a
// drag is handed off at the parked pointer; null without an engine.
void* dragWindow(desktop::Desktop& desk) {
  auto* engine = dynamic_cast<win::DragEngine*>(desk.Dragger());
  return engine != nullptr ? engine->Window() : nullptr;
}

// The real desktop: the low-level hooks and the cursor cover capture, and
// SendInput injects with the user's move_method.
void bindDesktop(app::settings::Options& o, std::shared_ptr<desktop::Desktop> system) {
  std::string move_method;
  if (o.Config) o.Config->Read([&](const config::Config& c) { move_method = c.move_method; });
  o.Capture = win::NewCapture(dragWindow(*system));
  o.Injector = win::NewInjector({.move_method = move_method});
  o.Desk = std::move(system);
}

}  // namespace

std::string DownloadsDir() { return win::DownloadsDir(); }

void Bind(app::settings::Options& o, const BindOptions& how) {
  ClearDesktop(o);
  o.OSName = OSName();
  std::shared_ptr<desktop::Desktop> system =
      NewWinDesktop({.console_title = !how.gui, .input_permission = how.gui, .clipboard = !how.dry, .drag = !how.dry});
  if (how.dry) {
    bindDry(o, std::move(system));
  } else {
    bindDesktop(o, std::move(system));
  }
}

}  // namespace platform
