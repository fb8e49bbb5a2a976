#include "platform/bind.h"

#include <memory>

#include "base/path_text.h"
#include "platform/dry/injector.h"
#include "platform/script_capture.h"

namespace platform {

void ClearDesktop(app::settings::Options& o) {
  o.Capture = nullptr;
  o.Injector = nullptr;
  o.Desk = nullptr;
}

void BindDryStandIns(app::settings::Options& o, const std::string& script) {
  if (!script.empty()) o.Capture = std::make_shared<ScriptCapture>(base::PathFromUTF8(script));
  o.Injector = std::make_shared<DryInjector>();
}

}  // namespace platform
