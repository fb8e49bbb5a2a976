#include "platform/bind.h"

#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "platform/dry_injector.h"
#include "platform/script_capture.h"

namespace platform {
namespace {

void clearLegacy(app::Options& o) {
  o.Monitors = nullptr;
  o.Clipboard = nullptr;
  o.Drag = nullptr;
  o.KeepAwake = nullptr;
  o.StayAwake = nullptr;
  o.KeepDisplayOn = nullptr;
  o.OpenTaskManager = nullptr;
  o.DiskFree = nullptr;
  o.LazyPaste = false;
  o.VirtualClip = nullptr;
  o.VirtualHeld = nullptr;
  o.VirtualFront = nullptr;
  o.FinderFolder = nullptr;
  o.FileProgress = nullptr;
  o.DisplayAsleep = nullptr;
  o.WakeDisplay = nullptr;
  o.FrontApp = nullptr;
  o.IdleTime = nullptr;
  o.ArrangeMonitors = nullptr;
  o.ShutdownComputer = nullptr;
  o.OpenURL = nullptr;
  o.SetTitle = nullptr;
  o.CursorPos = nullptr;
  o.InjectionRefused = nullptr;
  o.DownloadsDir = nullptr;
}

}  // namespace

void ClearDesktop(app::Options& o) {
  o.Capture = nullptr;
  o.Injector = nullptr;
  o.Desk = nullptr;
  clearLegacy(o);
}

void BindDryStandIns(app::Options& o, const std::string& script) {
  if (!script.empty()) o.Capture = std::make_shared<ScriptCapture>(base::PathFromUTF8(script));
  o.Injector = std::make_shared<DryInjector>();
}

void FillLegacyOptions(app::Options& o) {
  clearLegacy(o);
  // Each operation holds the desktop, as the node may keep an operation
  // longer than the record it came from.
  const std::shared_ptr<desktop::Desktop> d = o.Desk;
  if (!d) return;
  if (d->CanListMonitors()) o.Monitors = [d] { return d->Monitors(); };
  if (d->CanArrangeMonitors()) {
    o.ArrangeMonitors = [d](const std::vector<geom::MonitorMove>& moves) { return d->ArrangeMonitors(moves); };
  }
  if (d->CanReadCursor()) {
    o.CursorPos = [d] {
      const std::optional<geom::Point> p = d->CursorPos();
      if (!p) return std::tuple<int32_t, int32_t, bool>{0, 0, false};
      return std::tuple<int32_t, int32_t, bool>{p->x, p->y, true};
    };
  }
  if (d->CanKeepAwake()) {
    o.KeepAwake = [d] { d->KeepAwake(); };
    o.StayAwake = [d] { d->StayAwake(); };
    o.KeepDisplayOn = [d] { d->KeepDisplayOn(); };
    o.DisplayAsleep = [d] { return d->DisplayAsleep(); };
    o.WakeDisplay = [d] { d->WakeDisplay(); };
    o.IdleTime = [d] {
      const std::optional<base::Duration> idle = d->IdleTime();
      return std::pair<base::Duration, bool>{idle.value_or(base::Duration::zero()), idle.has_value()};
    };
  }
  if (d->CanShutdown()) o.ShutdownComputer = [d] { return d->ShutdownComputer(); };
  if (d->CanOpenTaskManager()) o.OpenTaskManager = [d] { return d->OpenTaskManager(); };
  // The clipboard and the drag engine live as long as the desktop that owns
  // them: the pointers share its ownership.
  if (desktop::Clipboard* clip = d->Clipboard()) o.Clipboard = std::shared_ptr<desktop::Clipboard>(d, clip);
  if (desktop::Dragger* drag = d->Dragger()) o.Drag = std::shared_ptr<desktop::Dragger>(d, drag);
  if (d->CanPublishVirtual()) {
    o.VirtualClip = [d](std::shared_ptr<vfile::Set> set) { return d->VirtualClip(std::move(set)); };
    o.VirtualHeld = [d] { return d->VirtualHeld(); };
  }
  o.LazyPaste = d->LazyPaste();
  o.DiskFree = [d](const std::string& folder) {
    const std::optional<uint64_t> free = d->DiskFree(folder);
    return std::pair<uint64_t, bool>{free.value_or(0), free.has_value()};
  };
  o.FrontApp = [d] { return d->FrontApp(); };
  o.OpenURL = [d](const std::string& url) { d->OpenURL(url); };
  o.DownloadsDir = [d] { return d->DownloadsDir(); };
  if (d->CanSetTitle()) o.SetTitle = [d](const std::string& title) { d->SetTitle(title); };
  o.InjectionRefused = [d] { return d->InjectionRefused(); };
}

}  // namespace platform
