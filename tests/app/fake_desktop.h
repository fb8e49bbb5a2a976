// A desktop for node tests whose every operation is a hook the test sets
// before the node starts. A hook left empty makes the operation "not
// available", exactly as on a desktop that does not offer it: its Can...
// answer is false and the call answers the desktop's default. The keep-awake
// group (keep awake, stay awake, display on, display asleep, wake, idle time)
// is offered as soon as one of its hooks is set.
//
// Threads: the hooks are set on the test's thread before app::Start and only
// read afterwards, from any thread; a hook guards what it shares itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/node_options.h"
#include "desktop/desktop.h"

namespace app::testing {

class FakeDesktop final : public desktop::Desktop {
 public:
  std::function<geom::Desktop()> monitors;
  std::function<base::Result<void>(const std::vector<geom::MonitorMove>&)> arrange_monitors;
  std::function<std::optional<geom::Point>()> cursor_pos;
  std::function<void()> keep_awake;
  std::function<void()> stay_awake;
  std::function<void()> keep_display_on;
  std::function<bool()> display_asleep;
  std::function<void()> wake_display;
  // (idle time, valid).
  std::function<std::pair<base::Duration, bool>()> idle_time;
  // Both make the left button's state and its release available; the node
  // runs its stuck-button watch only then.
  std::function<bool()> left_button_down;
  std::function<void()> release_left_button;
  std::function<base::Result<void>()> shutdown_computer;
  std::function<base::Result<void>()> open_task_manager;
  std::shared_ptr<desktop::Clipboard> clipboard;
  std::shared_ptr<desktop::Dragger> drag;
  // Both hooks make virtual files available; held alone answers whether
  // the clipboard still holds them.
  std::function<base::Result<void>(std::shared_ptr<vfile::Set>)> virtual_clip;
  std::function<bool()> virtual_held;
  std::function<void(const std::shared_ptr<vfile::Set>&)> virtual_withdraw;
  std::function<bool()> virtual_front;
  bool lazy_paste = false;
  std::function<base::Result<std::string>()> finder_folder;
  std::function<std::string()> front_app;
  // (free bytes, known).
  std::function<std::pair<uint64_t, bool>(const std::string& folder)> disk_free;
  std::function<std::string()> downloads_dir;
  std::function<void(const std::string& url)> open_url;
  std::function<void(const std::string& title)> set_title;
  std::function<bool()> injection_refused;
  // The input permission: asked only when `trusted` is set.
  std::function<bool()> trusted;
  std::function<void()> open_trust_settings;

  // desktop::Desktop
  bool CanListMonitors() override { return static_cast<bool>(monitors); }
  geom::Desktop Monitors() override { return monitors ? monitors() : geom::Desktop{}; }
  bool CanArrangeMonitors() override { return static_cast<bool>(arrange_monitors); }
  base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) override {
    if (!arrange_monitors) return base::Fail(desktop::ErrNotAvailable());
    return arrange_monitors(moves);
  }
  bool CanReadCursor() override { return static_cast<bool>(cursor_pos); }
  std::optional<geom::Point> CursorPos() override { return cursor_pos ? cursor_pos() : std::nullopt; }
  bool CanKeepAwake() override {
    return keep_awake || stay_awake || keep_display_on || display_asleep || wake_display || idle_time;
  }
  void KeepAwake() override { call(keep_awake); }
  void StayAwake() override { call(stay_awake); }
  void KeepDisplayOn() override { call(keep_display_on); }
  bool DisplayAsleep() override { return display_asleep && display_asleep(); }
  void WakeDisplay() override { call(wake_display); }
  std::optional<base::Duration> IdleTime() override {
    if (!idle_time) return std::nullopt;
    const auto [idle, valid] = idle_time();
    if (!valid) return std::nullopt;
    return idle;
  }
  bool CanReleaseButton() override { return left_button_down && release_left_button; }
  bool LeftButtonDown() override { return left_button_down && left_button_down(); }
  void ReleaseLeftButton() override { call(release_left_button); }
  bool CanShutdown() override { return static_cast<bool>(shutdown_computer); }
  base::Result<void> ShutdownComputer() override {
    if (!shutdown_computer) return base::Fail(desktop::ErrNotAvailable());
    return shutdown_computer();
  }
  bool CanOpenTaskManager() override { return static_cast<bool>(open_task_manager); }
  base::Result<void> OpenTaskManager() override {
    if (!open_task_manager) return base::Fail(desktop::ErrNotAvailable());
    return open_task_manager();
  }
  desktop::Clipboard* Clipboard() override { return clipboard.get(); }
  desktop::Dragger* Dragger() override { return drag.get(); }
  bool CanPublishVirtual() override { return static_cast<bool>(virtual_clip); }
  base::Result<void> VirtualClip(std::shared_ptr<vfile::Set> set) override {
    if (!virtual_clip) return base::Fail(desktop::ErrNotAvailable());
    return virtual_clip(std::move(set));
  }
  bool VirtualHeld() override { return virtual_held && virtual_held(); }
  void VirtualWithdraw(const std::shared_ptr<vfile::Set>& set) override {
    if (virtual_withdraw) virtual_withdraw(set);
  }
  std::optional<bool> VirtualFront() override {
    if (!virtual_front) return std::nullopt;
    return virtual_front();
  }
  bool LazyPaste() override { return lazy_paste; }
  base::Result<std::string> FinderFolder() override {
    if (!finder_folder) return base::Fail(desktop::ErrNotAvailable());
    return finder_folder();
  }
  std::string FrontApp() override { return front_app ? front_app() : std::string(); }
  std::optional<uint64_t> DiskFree(const std::string& folder) override {
    if (!disk_free) return std::nullopt;
    const auto [free, known] = disk_free(folder);
    if (!known) return std::nullopt;
    return free;
  }
  std::string DownloadsDir() override { return downloads_dir ? downloads_dir() : std::string(); }
  void OpenURL(const std::string& url) override {
    if (open_url) open_url(url);
  }
  bool CanSetTitle() override { return static_cast<bool>(set_title); }
  void SetTitle(const std::string& title) override {
    if (set_title) set_title(title);
  }
  bool InjectionRefused() override { return injection_refused && injection_refused(); }
  bool CanAskTrust() override { return static_cast<bool>(trusted); }
  bool Trusted() override { return !trusted || trusted(); }
  void OpenTrustSettings() override { call(open_trust_settings); }

 private:
  static void call(const std::function<void()>& hook) {
    if (hook) hook();
  }
};

// The fake desktop of the options `o`, made (in place of any other desktop)
// when they have none yet.
inline FakeDesktop& Fake(settings::Options& o) {
  if (auto* fake = dynamic_cast<FakeDesktop*>(o.Desk.get())) return *fake;
  auto fake = std::make_shared<FakeDesktop>();
  FakeDesktop& out = *fake;
  o.Desk = std::move(fake);
  return out;
}

}  // namespace app::testing
