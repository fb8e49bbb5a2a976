// A desktop for tests: what it offers is chosen at construction, its answers
// are set by the test, and every operation that would change something on a
// real desktop is written down in order.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.h"

namespace fakes {

// What the desktop offers; nothing by default.
struct DesktopOffers {
  bool monitors = false;
  bool arrange = false;
  bool cursor = false;
  bool awake = false;
  bool shutdown = false;
  bool task_manager = false;
  bool title = false;
  bool virtual_files = false;
  bool lazy_paste = false;
};

class RecordingDesktop final : public desktop::Desktop {
 public:
  using Offers = DesktopOffers;

  // `clipboard` and `dragger` stay the test's; they must outlive the desktop.
  explicit RecordingDesktop(Offers offers = {}, desktop::Clipboard* clipboard = nullptr,
                            desktop::Dragger* dragger = nullptr)
      : offers_(offers), clipboard_(clipboard), dragger_(dragger) {}

  void SetMonitors(geom::Desktop monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
  }
  void SetCursor(std::optional<geom::Point> at) {
    std::lock_guard lock(mu_);
    cursor_ = at;
  }
  void SetIdle(std::optional<base::Duration> idle) {
    std::lock_guard lock(mu_);
    idle_ = idle;
  }
  void SetAsleep(bool asleep) {
    std::lock_guard lock(mu_);
    asleep_ = asleep;
  }
  void SetRefused(bool refused) {
    std::lock_guard lock(mu_);
    refused_ = refused;
  }
  // The operations called so far, one line each ("KeepAwake", "OpenURL x").
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // desktop::Desktop
  bool CanListMonitors() override { return offers_.monitors; }
  geom::Desktop Monitors() override {
    std::lock_guard lock(mu_);
    return offers_.monitors ? monitors_ : geom::Desktop{};
  }
  bool CanArrangeMonitors() override { return offers_.arrange; }
  base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) override {
    if (!offers_.arrange) return base::Fail(desktop::ErrNotAvailable());
    std::lock_guard lock(mu_);
    auto next = monitors_.Rearrange(moves);
    if (!next) return base::Fail(next.error());
    monitors_ = std::move(*next);
    calls_.push_back("ArrangeMonitors");
    return {};
  }
  bool CanReadCursor() override { return offers_.cursor; }
  std::optional<geom::Point> CursorPos() override {
    std::lock_guard lock(mu_);
    return offers_.cursor ? cursor_ : std::nullopt;
  }
  bool CanKeepAwake() override { return offers_.awake; }
  void KeepAwake() override { Note("KeepAwake"); }
  void StayAwake() override { Note("StayAwake"); }
  void KeepDisplayOn() override { Note("KeepDisplayOn"); }
  bool DisplayAsleep() override {
    std::lock_guard lock(mu_);
    return asleep_;
  }
  void WakeDisplay() override { Note("WakeDisplay"); }
  std::optional<base::Duration> IdleTime() override {
    std::lock_guard lock(mu_);
    return idle_;
  }
  bool CanShutdown() override { return offers_.shutdown; }
  base::Result<void> ShutdownComputer() override {
    if (!offers_.shutdown) return base::Fail(desktop::ErrNotAvailable());
    Note("ShutdownComputer");
    return {};
  }
  bool CanOpenTaskManager() override { return offers_.task_manager; }
  base::Result<void> OpenTaskManager() override {
    if (!offers_.task_manager) return base::Fail(desktop::ErrNotAvailable());
    Note("OpenTaskManager");
    return {};
  }
  desktop::Clipboard* Clipboard() override { return clipboard_; }
  desktop::Dragger* Dragger() override { return dragger_; }
  bool CanPublishVirtual() override { return offers_.virtual_files; }
  base::Result<void> VirtualClip(std::shared_ptr<vfile::Set>) override {
    if (!offers_.virtual_files) return base::Fail(desktop::ErrNotAvailable());
    Note("VirtualClip");
    return {};
  }
  bool VirtualHeld() override { return offers_.virtual_files; }
  bool LazyPaste() override { return offers_.lazy_paste; }
  std::string FrontApp() override { return "front.app"; }
  std::optional<uint64_t> DiskFree(const std::string& folder) override {
    if (folder.empty()) return std::nullopt;
    return 4096;
  }
  std::string DownloadsDir() override { return "/downloads"; }
  void OpenURL(const std::string& url) override { Note("OpenURL " + url); }
  bool CanSetTitle() override { return offers_.title; }
  void SetTitle(const std::string& title) override { Note("SetTitle " + title); }
  bool InjectionRefused() override {
    std::lock_guard lock(mu_);
    return refused_;
  }
  void Close() override { Note("Close"); }

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  const Offers offers_;
  desktop::Clipboard* const clipboard_;
  desktop::Dragger* const dragger_;
  std::mutex mu_;
  geom::Desktop monitors_;              // Guarded by mu_.
  std::optional<geom::Point> cursor_;   // Guarded by mu_.
  std::optional<base::Duration> idle_;  // Guarded by mu_.
  bool asleep_ = false;                 // Guarded by mu_.
  bool refused_ = false;                // Guarded by mu_.
  std::vector<std::string> calls_;      // Guarded by mu_.
};

}  // namespace fakes
