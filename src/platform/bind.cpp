#include "platform/bind.h"

#include <memory>
#include <vector>

#include "base/path_text.h"
#include "platform/capture_script.h"
#include "platform/desk_dry.h"
#include "platform/injector_dry.h"

namespace platform {

void ClearDesktop(app::Options& o) {
  o.Capture = nullptr;
  o.Monitors = nullptr;
  o.Injector = nullptr;
  o.Clipboard = nullptr;
  o.KeepAwake = nullptr;
  o.StayAwake = nullptr;
  o.KeepDisplayOn = nullptr;
  o.OpenTaskManager = nullptr;
  o.VirtualClip = nullptr;
  o.VirtualHeld = nullptr;
  o.DisplayAsleep = nullptr;
  o.WakeDisplay = nullptr;
  o.IdleTime = nullptr;
  o.ArrangeMonitors = nullptr;
  o.ShutdownComputer = nullptr;
  o.CursorPos = nullptr;
  o.InjectionRefused = nullptr;
}

bool BindDryStandIns(app::Options& o, const std::string& script, const std::string& monitors) {
  if (!script.empty()) o.Capture = std::make_shared<ScriptCapture>(base::PathFromUTF8(script));
  o.Injector = std::make_shared<DryInjector>();
  if (monitors.empty()) return false;
  std::shared_ptr<DryDesk> desk = ParseMonitors(monitors);
  o.Monitors = [desk] { return desk->Get(); };
  o.ArrangeMonitors = [desk](const std::vector<geom::MonitorMove>& moves) { return desk->Arrange(moves); };
  return true;
}

}  // namespace platform
