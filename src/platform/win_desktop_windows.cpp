#include "platform/win_desktop_windows.h"

#include <string>

#include "platform/bind_windows.h"
#include "platform/services_windows.h"
#include "platform/win_drag_windows.h"
#include "platform/win_monitors_windows.h"
#include "platform/win_power_windows.h"

namespace platform {
namespace {

class WinDesktop final : public desktop::Desktop {
 public:
  explicit WinDesktop(const WinDesktopOptions& options)
      : console_title_(options.console_title), input_permission_(options.input_permission) {
    if (options.drag) drag_ = win::DragEngine::Start({});
  }

  // desktop::Desktop
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override { return win::ListMonitors(); }
  bool CanKeepAwake() override { return true; }
  void KeepAwake() override { win::KeepAwake(); }
  void StayAwake() override { win::StayAwake(); }
  void KeepDisplayOn() override { win::KeepDisplayOn(); }
  void WakeDisplay() override { win::WakeDisplay(); }
  bool CanReleaseButton() override { return true; }
  bool LeftButtonDown() override { return win::LeftButtonDown(); }
  void ReleaseLeftButton() override { win::ReleaseLeftButton(); }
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
  std::string DownloadsDir() override { return platform::DownloadsDir(); }
  void OpenURL(const std::string& url) override { platform::OpenURL(url); }
  bool CanSetTitle() override { return console_title_; }
  void SetTitle(const std::string& title) override {
    if (console_title_) platform::SetTitle(title);
  }
  bool CanAskTrust() override { return input_permission_; }
  bool Trusted() override { return !input_permission_ || platform::AccessibilityTrusted(); }
  void OpenTrustSettings() override {
    if (input_permission_) platform::OpenAccessibilitySettings();
  }

 private:
  const bool console_title_;
  const bool input_permission_;
  std::unique_ptr<win::DragEngine> drag_;
};

}  // namespace

std::shared_ptr<desktop::Desktop> NewWinDesktop(const WinDesktopOptions& options) {
  return std::make_shared<WinDesktop>(options);
}

}  // namespace platform
