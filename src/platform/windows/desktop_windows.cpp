#include "platform/windows/desktop_windows.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/windows/bind_windows.h"
#include "platform/windows/clipboard_windows.h"
#include "platform/windows/dataobject_windows.h"
#include "platform/windows/drag_windows.h"
#include "platform/windows/monitors_windows.h"
#include "platform/windows/power_windows.h"
#include "platform/windows/services_windows.h"
#include "platform/windows/vfile_windows.h"

namespace platform {
namespace {

class WinDesktop final : public desktop::Desktop {
 public:
  explicit WinDesktop(const WinDesktopOptions& options)
      : console_title_(options.console_title),
        input_permission_(options.input_permission),
        can_arrange_(platform::CanArrangeMonitors()),
        clipboard_(options.clipboard ? win::NewClipboard() : nullptr),
        virtual_(options.clipboard ? win::VirtualClipboard::Start() : nullptr) {
    // Virtual files dragged out of this computer are the same data object
    // the clipboard places.
    if (options.drag) {
      drag_ = win::DragEngine::Start({.virtual_data = [](std::shared_ptr<vfile::Set> set) -> IDataObject* {
        auto made = win::NewVirtualData(std::move(set));
        return made ? made->object : nullptr;
      }});
    }
  }

  // desktop::Desktop
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override { return win::ListMonitors(); }
  bool CanArrangeMonitors() override { return can_arrange_; }
  base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) override {
    if (!can_arrange_) return base::Fail(desktop::ErrNotAvailable());
    return win::ArrangeMonitors(moves);
  }
  bool CanKeepAwake() override { return true; }
  void KeepAwake() override { win::KeepAwake(); }
  void StayAwake() override { win::StayAwake(); }
  void KeepDisplayOn() override { win::KeepDisplayOn(); }
  bool DisplayAsleep() override { return display_.Asleep(); }
  void WakeDisplay() override { win::WakeDisplay(); }
  // The pointer, read where the hooks cannot vouch for it: the capture's
  // watchdog and the search for a drag under the pointer.
  bool CanReadCursor() override { return true; }
  std::optional<geom::Point> CursorPos() override {
    const auto [x, y, ok] = platform::CursorPos();
    if (!ok) return std::nullopt;
    return geom::Point{x, y};
  }
  bool CanShutdown() override { return true; }
  base::Result<void> ShutdownComputer() override { return win::ShutdownComputer(); }
  bool CanOpenTaskManager() override { return true; }
  base::Result<void> OpenTaskManager() override { return platform::OpenTaskManager(); }
  // The drag engine; none when it could not start (the node then
  // advertises no drag to its peers).
  desktop::Dragger* Dragger() override { return drag_.get(); }
  // Offered clipboard files are fetched when the paste chord is caught, for
  // programs that do not paste virtual files themselves.
  bool LazyPaste() override { return true; }
  std::string FrontApp() override { return platform::FrontApp(); }
  std::optional<uint64_t> DiskFree(const std::string& folder) override {
    const auto [free, ok] = platform::DiskFree(folder);
    if (!ok) return std::nullopt;
    return free;
  }
  std::string DownloadsDir() override { return win::DownloadsDir(); }
  void OpenURL(const std::string& url) override { platform::OpenURL(url); }
  bool CanSetTitle() override { return console_title_; }
  void SetTitle(const std::string& title) override {
    if (console_title_) platform::SetTitle(title);
  }
  // Clipboard and virtual files.
  desktop::Clipboard* Clipboard() override { return clipboard_.get(); }
  bool CanPublishVirtual() override { return virtual_ && virtual_->Running(); }
  base::Result<void> VirtualClip(std::shared_ptr<vfile::Set> set) override {
    if (!virtual_) return base::Fail(desktop::ErrNotAvailable());
    return virtual_->Place(std::move(set));
  }
  bool VirtualHeld() override { return virtual_ && virtual_->Held(); }
  std::optional<bool> VirtualFront() override { return win::ExplorerFront(); }

  bool CanAskTrust() override { return input_permission_; }
  bool Trusted() override { return !input_permission_ || platform::AccessibilityTrusted(); }
  void OpenTrustSettings() override {
    if (input_permission_) platform::OpenAccessibilitySettings();
  }

 private:
  const bool console_title_;
  const bool input_permission_;
  // The older display-settings call is the road every arrangement can fall
  // back to; without it arranging is not offered.
  const bool can_arrange_;
  win::DisplayState display_;
  const std::unique_ptr<desktop::Clipboard> clipboard_;
  const std::unique_ptr<win::VirtualClipboard> virtual_;
  std::unique_ptr<win::DragEngine> drag_;
};

}  // namespace

std::shared_ptr<desktop::Desktop> NewWinDesktop(const WinDesktopOptions& options) {
  return std::make_shared<WinDesktop>(options);
}

}  // namespace platform
