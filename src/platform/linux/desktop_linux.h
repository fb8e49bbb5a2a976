// What the desktops of the Linux program share (x11/desktop_linux.h,
// wayland/desktop_linux.h, and the system part of a dry run's desktop):
//
//   SystemDesktop: the system and the user, which need no display (front
//     application, free space, downloads folder, URL opener, console title);
//   SessionDesktop: the session beside the display, for a run on the
//     desktop (the session's keep-awake inhibitions, power-off, the task
//     manager, the clipboard and its virtual files).
//
// The back end's own class adds the display: monitors, pointer, screen saver
// and display power. Desktop coordinates: pixels relative to the top-left
// corner of the primary monitor.
//
// Threads: any thread, as desktop::Desktop says. Each part keeps its own
// locks (the inhibitor's, the clipboard's, the virtual files'), all leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"
#include "geom/desktop.h"
#include "input/injector.h"
#include "platform/linux/clipboard_adapter_linux.h"
#include "platform/linux/clipboard_linux.h"
#include "platform/linux/inhibit_linux.h"
#include "platform/linux/vfile_mount_linux.h"

namespace platform {

// The monitor list when no source gives one: one monitor at 0, 0 of 1920 by
// 1080 pixels.
geom::Desktop FallbackDesktop();

// How a Linux desktop is made. Read once, when it is made.
struct LinuxDesktopOptions {
  // SetTitle writes to the terminal (console mode; not in window mode).
  bool console_title = true;
  // SessionDesktop only: whether to start the clipboard (and the virtual
  // files over it), and where it lives.
  bool clipboard = true;
  ClipSource clip_source = ClipSource::kTools;
  // SessionDesktop only: the line that names the library the clipboard
  // lacks (linux/lib_notice_linux.h), given as the reason when there is no
  // clipboard; empty when none is missing.
  std::string no_clipboard{};
  // SessionDesktop only: told once, while the desktop is made, why the
  // clipboard that started has no virtual files (VirtualFilesUsable's
  // reason, or the failed mount's).
  std::function<void(const base::Error&)> virtual_files_off{};
};

class SystemDesktop : public desktop::Desktop {
 public:
  explicit SystemDesktop(const LinuxDesktopOptions& options) : console_title_(options.console_title) {}

  // desktop::Desktop
  std::string FrontApp() override { return {}; }
  std::optional<uint64_t> DiskFree(const std::string& folder) override;
  std::string DownloadsDir() override;
  void OpenURL(const std::string& url) override;
  bool CanSetTitle() override { return console_title_; }
  void SetTitle(const std::string& title) override;

 private:
  const bool console_title_;
};

class SessionDesktop : public SystemDesktop {
 public:
  // Starts the clipboard of options.clip_source (none when it cannot work
  // here) and, over it, the virtual files when FUSE is usable and they mount.
  explicit SessionDesktop(const LinuxDesktopOptions& options);
  // Ends the virtual files and releases the inhibitions.
  ~SessionDesktop() override;

  // desktop::Desktop
  bool CanReadCursor() override { return true; }
  bool CanKeepAwake() override { return true; }
  // The session's inhibitions without the display.
  void StayAwake() override { inhibitor_.Inhibit(/*display=*/false); }
  bool CanShutdown() override { return true; }
  [[nodiscard]] base::Result<void> ShutdownComputer() override;
  bool CanOpenTaskManager() override { return true; }
  [[nodiscard]] base::Result<void> OpenTaskManager() override;
  desktop::Clipboard* Clipboard() override { return clipboard_.get(); }
  std::string NoClipboardReason() override { return clipboard_ ? std::string() : no_clipboard_; }
  bool CanPublishVirtual() override { return virtual_files_ != nullptr; }
  [[nodiscard]] base::Result<void> VirtualClip(std::shared_ptr<vfile::Set> set) override;
  bool VirtualHeld() override;
  void VirtualWithdraw(const std::shared_ptr<vfile::Set>& set) override;
  void Close() override;

 protected:
  // The session's inhibitions; `display` keeps the display on too.
  void Inhibit(bool display) { inhibitor_.Inhibit(display); }

 private:
  Inhibitor inhibitor_;
  const std::string no_clipboard_;
  std::shared_ptr<LinuxClipboard> clip_;            // null without a clipboard
  std::unique_ptr<platform::Clipboard> clipboard_;  // over clip_
  std::unique_ptr<VirtualFiles> virtual_files_;     // null when not usable
};

// Whether the virtual clipboard files are used: only when they are `usable`
// (VirtualFilesUsable) and `mount` succeeds at start; otherwise why not. A
// node without them fetches a set copied elsewhere at once, since it could
// not show it; the debug log says why a mount failed.
[[nodiscard]] base::Result<void> UseVirtualFiles(const base::Result<void>& usable,
                                                 const std::function<base::Result<void>()>& mount);

// Asks the session's screen savers over D-Bus to end, ignoring every
// failure. Blocks for the bus calls.
void EndSessionScreenSaver();

// An injector that does nothing.
class NopInjector final : public input::Injector {
 public:
  // input::Injector
  void MoveTo(std::int32_t, std::int32_t) override {}
  void Button(input::Button, bool) override {}
  void Wheel(std::int32_t, std::int32_t) override {}
  void Key(const input::Key&, bool) override {}
};

// The monitor test's lines: one per monitor, in list order, "모니터 %d
// (%d,%d) %d×%d" with the number counted from 1, x, y, width and height
// (translated).
std::vector<std::string> DisplayReportOf(const geom::Desktop& monitors);
// One line "화면 방식: %s, %s" with the back-end word and "amd64"
// (translated).
std::vector<std::string> DisplayDetailsOf(std::string_view backend);

}  // namespace platform
