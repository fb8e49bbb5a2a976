// The node's updater: what it is given at start, and when the computers are
// quiet enough for a hotfix.
#include "app/node.h"
#include "app/settings/texts.h"
#include "update/release.h"

namespace app {

void Node::makeUpdater() {
  UpdaterSetup s;
  s.config = o_.Config;
  s.version = o_.Version;
  s.full_version = o_.Build.empty() ? o_.Version : o_.Build;
  s.self_path = o_.SelfPath;
  s.gui = o_.GUI;
  s.updates = o_.Updates;
  s.update_args = o_.UpdateArgs;
  s.source = o_.UpdateSource.url.empty() ? update::BuiltIn() : o_.UpdateSource;
  s.download_page = update::DownloadPage();
  s.one_time = [this] { return oneTime(); };
  s.quiet = [this](base::Duration idle) { return quietForHotfix(idle); };
  s.quit = o_.Quit;
  s.hide_window = o_.HideWindow;
  s.page_open = [this] {
    // A page reads the state every 700 ms; one that has not for this long
    // is closed or asleep.
    constexpr auto kPageGone = std::chrono::seconds(5);
    base::Clock& clock = o_.Clock ? *o_.Clock : base::RealClock();
    const int64_t read = state_read_.load();
    return read != 0 && clock.Now().time_since_epoch().count() - read <
                            std::chrono::duration_cast<base::TimePoint::duration>(kPageGone).count();
  };
  s.open_url = o_.OpenURL;
  s.set_relaunch = [this](const std::string& path) {
    std::lock_guard lock(relaunch_mu_);
    relaunch_ = path;
  };
  s.spawn = [this](std::string name, std::function<void(std::stop_token)> fn) {
    return Spawn(std::move(name), std::move(fn));
  };
  upd_ = std::make_unique<Updater>(std::move(s));
}

// Each test takes its own lock and lets it go before the next one.
bool Node::quietForHotfix(base::Duration idle) {
  const int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count();
  const int64_t now = UnixNow();
  if (ctrl_->Remote()) return false;
  if (const int64_t last = ctrl_->LastInput(); last != 0 && now - last < span) return false;
  if (o_.IdleTime) {
    const auto [idle_for, valid] = o_.IdleTime();
    if (valid && idle_for < idle) return false;
  }
  // An injection that never happened is long ago.
  if (const int64_t injected = last_inject_.load(); injected != 0 && now - injected < span) return false;
  if (links_->PeerActiveWithin(idle)) return false;
  return batches_->TransferList().empty();
}

}  // namespace app
