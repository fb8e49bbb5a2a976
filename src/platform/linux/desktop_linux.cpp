#include "platform/linux/desktop_linux.h"

#include <utility>

#include "i18n/i18n.h"
#include "platform/linux/console_title_linux.h"
#include "platform/linux/dbus_linux.h"
#include "platform/linux/disk_unix.h"
#include "platform/linux/launch_linux.h"
#include "platform/linux/power_linux.h"
#include "platform/linux/system_info_linux.h"
#include "platform/linux/taskmgr_linux.h"
#include "term/term.h"

namespace platform {

geom::Desktop FallbackDesktop() { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; }

// ---- SystemDesktop

std::optional<uint64_t> SystemDesktop::DiskFree(const std::string& folder) {
  const auto [free, ok] = platform::DiskFree(folder);
  if (!ok) return std::nullopt;
  return free;
}

std::string SystemDesktop::DownloadsDir() { return platform::DownloadsDir(); }

void SystemDesktop::OpenURL(const std::string& url) { platform::OpenURL(url); }

void SystemDesktop::SetTitle(const std::string& title) {
  if (console_title_) platform::SetTitle(title);
}

// ---- SessionDesktop

base::Result<void> UseVirtualFiles(const base::Result<void>& usable, const std::function<base::Result<void>()>& mount) {
  if (!usable) return usable;
  if (auto mounted = mount(); !mounted) {
    term::Debugf("가상 파일을 쓸 수 없어 클립보드 파일은 바로 받음: %v", mounted.error());
    return mounted;
  }
  return {};
}

SessionDesktop::SessionDesktop(const LinuxDesktopOptions& options)
    : SystemDesktop(options), no_clipboard_(options.no_clipboard) {
  if (!options.clipboard) return;
  auto started = StartLinuxClipboard(options.clip_source);
  if (!started) return;
  clip_ = std::shared_ptr<LinuxClipboard>(std::move(*started));
  clipboard_ = std::make_unique<platform::Clipboard>(clip_);
  LinuxClipboard* clip = clip_.get();
  auto files = std::make_unique<VirtualFiles>(
      VirtualFilesDir(),
      VirtualClipOps{
          .write_files = [clip](const std::vector<std::string>& paths) { return clip->WriteFiles(paths); },
          .read_files = [clip] { return clip->ReadFiles(); },
          // A generation is only worth comparing while this
          // program owns the clipboard.
          .held_gen = [clip] { return clip->Owned() ? clip->OwnGen() : 0; },
      });
  if (auto used = UseVirtualFiles(VirtualFilesUsable(FuseAccessHere()), [&] { return files->Mount(); }); used) {
    virtual_files_ = std::move(files);
  } else if (options.virtual_files_off) {
    options.virtual_files_off(used.error());
  }
}

SessionDesktop::~SessionDesktop() { Close(); }

base::Result<void> SessionDesktop::ShutdownComputer() { return platform::ShutdownComputer(); }

base::Result<void> SessionDesktop::OpenTaskManager() { return platform::OpenTaskManager(); }

base::Result<void> SessionDesktop::VirtualClip(std::shared_ptr<vfile::Set> set) {
  if (!virtual_files_) return base::Fail(desktop::ErrNotAvailable());
  return virtual_files_->Publish(std::move(set));
}

bool SessionDesktop::VirtualHeld() { return virtual_files_ && virtual_files_->Held(); }

void SessionDesktop::VirtualWithdraw(const std::shared_ptr<vfile::Set>& set) {
  if (virtual_files_) virtual_files_->Withdraw(set);
}

void SessionDesktop::Close() {
  if (virtual_files_) virtual_files_->Close();
}

void EndSessionScreenSaver() {
  dbus::SessionCall({"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                     "SimulateUserActivity"});
  dbus::SessionCall({"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "SetActive"}, "b", 0);
}

// ---- The rest

std::vector<std::string> DisplayReportOf(const geom::Desktop& monitors) {
  std::vector<std::string> lines;
  lines.reserve(monitors.Size());
  for (size_t i = 0; i < monitors.Size(); ++i) {
    const geom::Rect& r = monitors[i];
    lines.push_back(i18n::Tf("모니터 %d  (%d,%d) %d×%d", i + 1, r.x, r.y, r.w, r.h));
  }
  return lines;
}

std::vector<std::string> DisplayDetailsOf(std::string_view backend) {
  return {i18n::Tf("화면 방식: %s, %s", std::string(backend), std::string("amd64"))};
}

}  // namespace platform
