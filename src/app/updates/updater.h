// The node's side of self-update: the daily check, hotfixes applied when the
// computers are quiet, the offer the page shows and the download the user
// starts, and the staged update that the program applies when it ends.
//
// Threads: every member may be called from any task. Lock: mu_ is a leaf,
// held only for field work, never across a check, a download, a settings
// update or a wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "config/config.h"
#include "update/apply.h"
#include "update/release.h"

namespace app::updates {

// The update record of the state document.
struct UiUpdate {
  std::string state;  // "available", "downloading", "installing", "done" or "error"
  std::string version;
  int64_t done = 0;
  int64_t total = 0;
  std::string error;
  bool operator==(const UiUpdate&) const = default;
};

// The answer of the page's check button.
struct UpdateCheckReply {
  std::string state;  // "busy", "latest", "available" or "download"
  std::string version;
  // "download": the maker's download page was opened in the browser.
  bool opened = false;
  std::string url;  // "download": the page's address
};

// The product's timings; tests shorten them or drive them with a FakeClock.
struct UpdateTiming {
  base::Duration first_check = std::chrono::seconds(4);
  base::Duration every = std::chrono::hours(24);
  base::Duration hotfix_idle = std::chrono::seconds(120);  // quiet this long before a hotfix
  base::Duration hotfix_poll = std::chrono::seconds(20);
  base::Duration installing_pause = std::chrono::milliseconds(600);
  base::Duration quit_pause = std::chrono::milliseconds(900);
  // The longest wait, before a hidden relaunch, for an open page to learn of
  // it (the page reads the state every 700 ms).
  base::Duration page_close = std::chrono::seconds(2);
  std::chrono::milliseconds check_limit = std::chrono::seconds(40);   // a scheduled check
  std::chrono::milliseconds button_limit = std::chrono::seconds(20);  // the check button
};

// Everything the updater takes from the node and the platform.
struct UpdaterSetup {
  std::shared_ptr<config::Config> config;
  std::string version;       // the running version, "2.0.1"
  std::string full_version;  // with the hotfix number when there is one, "2.0.1.2"
  std::string self_path;
  bool gui = false;      // a window-mode run (updates are staged only there)
  bool updates = false;  // the entry allows updates for this run
  std::vector<std::string> update_args;
  update::Source source;  // where releases come from
  std::string download_page;
  UpdateTiming timing;
  base::Clock* clock = nullptr;  // null: the real one
  std::function<bool()> one_time;
  // The computers have been quiet for the given time (no control of a peer,
  // no local, injected or peer input, no transfers).
  std::function<bool(base::Duration)> quiet;
  std::function<void()> quit;         // empty: the run cannot be ended from here
  std::function<void()> hide_window;  // may be empty
  // A page read the state a moment ago, so a window may be showing it. May
  // be empty (no page).
  std::function<bool()> page_open;
  std::function<void(const std::string&)> open_url;
  std::function<void(const std::string&)> set_relaunch;
  // Starts a task tied to the run; false when it could not start.
  std::function<bool(std::string, std::function<void(std::stop_token)>)> spawn;
  // The platform's side; the defaults are the real ones.
  std::function<bool(const std::string&)> supported = update::Supported;
  std::function<base::Result<update::Pending>(std::stop_token, const std::string&, const std::string&,
                                              const std::string&)>
      prepare = update::Prepare;
  std::function<base::Result<void>(const update::Pending&, const std::vector<std::string>&)> finish = update::Finish;
};

class Updater {
 public:
  explicit Updater(UpdaterSetup s);

  // The update task: settles what the last run left, then checks shortly
  // after the start and once a day until `ctx` ends.
  void Run(std::stop_token ctx);
  // Updates are checked in this run.
  bool Enabled() const;
  // This build has a key to prove releases with; without one nothing is
  // checked.
  bool SetUp() const { return s_.source.key.size() == 32; }
  // This program can put a release in place of itself.
  bool CanUpdateItself() const;
  void Set(std::optional<UiUpdate> st);
  std::optional<UiUpdate> View() const;
  // Automatic updates switched on (check at once) or off (the offer goes).
  void Wake(bool on);
  // The page's "start", "later" and "seen"; errors are translated texts.
  [[nodiscard]] base::Result<void> Action(const std::string& word);
  // The page's check button, under the request's `ctx`.
  [[nodiscard]] base::Result<UpdateCheckReply> CheckNow(std::stop_token ctx);
  // A staged update waits for the program's end.
  bool Pending() const;
  // The program is about to end and come back without a window (a staged
  // hotfix): an open page should close its window, as nothing else will.
  bool HiddenRelaunch() const;
  // A state document that said so is on its way to the page.
  void PageTold();
  // Called once when the program ends: starts the staged update. True when
  // the program is being replaced and relaunched.
  bool Finish();

 private:
  void check(std::stop_token ctx);
  bool startHotfix(const update::Release& rel);
  void runHotfix(std::stop_token ctx, update::Release rel);
  void runUpdate(std::stop_token ctx, update::Release rel);
  void settleLastRun();
  // Waits `d` or until a wake; false when `ctx` ended.
  bool waitOrWake(std::stop_token ctx, base::Duration d);
  base::Result<std::optional<update::Release>> find(std::stop_token ctx, std::chrono::milliseconds limit);
  std::string hotfixSkip() const;
  // Waits until an open page has been told of the hidden relaunch, at most
  // timing.page_close.
  void awaitPage(std::stop_token ctx);

  const UpdaterSetup s_;
  base::Clock& clock_;

  mutable std::mutex mu_;
  std::optional<UiUpdate> st_;              // Guarded by mu_.
  std::optional<update::Release> rel_;      // Guarded by mu_.
  std::string dismissed_;                   // Guarded by mu_.
  std::optional<update::Pending> pending_;  // Guarded by mu_.
  bool silent_ = false;                     // Guarded by mu_.
  std::string hotfix_;                      // Guarded by mu_.
  bool wake_ = false;                       // Guarded by mu_. A wake waits to be taken.
  std::stop_source* waiting_ = nullptr;     // Guarded by mu_. The daily wait, when one runs.
  bool page_told_ = false;                  // Guarded by mu_.
  std::stop_source* page_wait_ = nullptr;   // Guarded by mu_. The wait for the page, when one runs.
};

}  // namespace app::updates
