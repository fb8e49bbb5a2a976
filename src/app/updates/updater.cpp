#include "app/updates/updater.h"

#include "app/settings/node_settings.h"
#include "i18n/i18n.h"
#include "term/term.h"
#include "update/version.h"

namespace app::updates {
namespace {

bool busy(const std::optional<UiUpdate>& st) { return st && (st->state == "downloading" || st->state == "installing"); }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

}  // namespace

Updater::Updater(UpdaterSetup s) : s_(std::move(s)), clock_(s_.clock ? *s_.clock : base::RealClock()) {}

bool Updater::CanUpdateItself() const {
  const bool one_time = s_.one_time && s_.one_time();
  return s_.gui && !one_time && s_.supported && s_.supported(s_.self_path);
}

bool Updater::Enabled() const { return s_.updates && s_.source.key.size() == 32 && CanUpdateItself(); }

void Updater::Set(std::optional<UiUpdate> st) {
  std::lock_guard lock(mu_);
  st_ = std::move(st);
}

std::optional<UiUpdate> Updater::View() const {
  std::lock_guard lock(mu_);
  return st_;
}

bool Updater::Pending() const {
  std::lock_guard lock(mu_);
  return pending_.has_value();
}

std::string Updater::hotfixSkip() const {
  std::string skip;
  s_.config->Read([&](const config::Config& c) { skip = c.hotfix_skip; });
  return skip;
}

void Updater::settleLastRun() {
  std::string updated_to, hotfix_to;
  settings::ReportSave(s_.config->Update([&](config::Config& c) {
    updated_to = c.updated_to;
    hotfix_to = c.hotfix_to;
    c.updated_to.clear();
    c.hotfix_to.clear();
    if (!hotfix_to.empty() && hotfix_to != s_.full_version) c.hotfix_skip = hotfix_to;
  }));
  if (!hotfix_to.empty()) {
    if (hotfix_to == s_.full_version) {
      term::Debugf("긴급 수정: %s을(를) 적용했습니다", hotfix_to);
    } else {
      term::Debugf("긴급 수정: %s을(를) 적용하지 못하고 %s(으)로 켜졌습니다(이 긴급 수정은 다시 시도하지 않음)",
                   hotfix_to, s_.full_version);
    }
    update::Clean();
  }
  if (!updated_to.empty()) {
    if (updated_to == s_.full_version) {
      term::Debugf("업데이트: %s 버전으로 바뀌었습니다", s_.full_version);
      Set(UiUpdate{"done", s_.version, 0, 0, ""});
    } else {
      term::Debugf("업데이트: %s 버전으로 바꾸지 못하고 %s 버전으로 켜졌습니다", updated_to, s_.full_version);
    }
    update::Clean();
  }
}

void Updater::Run(std::stop_token ctx) {
  settleLastRun();
  if (s_.source.key.size() != 32) {
    term::Debugf("업데이트: 이 빌드에는 업데이트 서명 키가 없어 새 버전을 확인하지 않습니다");
    return;
  }
  if (!Enabled()) return;
  if (!clock_.Sleep(ctx, s_.timing.first_check)) return;
  for (;;) {
    check(ctx);
    if (!waitOrWake(ctx, s_.timing.every)) return;
  }
}

bool Updater::waitOrWake(std::stop_token ctx, base::Duration d) {
  std::stop_source cut;
  {
    std::lock_guard lock(mu_);
    if (wake_) {
      wake_ = false;
      return !ctx.stop_requested();
    }
    waiting_ = &cut;
  }
  {
    std::stop_callback on_end(ctx, [&cut] { cut.request_stop(); });
    clock_.Sleep(cut.get_token(), d);
  }
  std::lock_guard lock(mu_);
  waiting_ = nullptr;
  wake_ = false;
  return !ctx.stop_requested();
}

void Updater::Wake(bool on) {
  std::lock_guard lock(mu_);
  if (on) {
    if (waiting_ != nullptr) {
      waiting_->request_stop();
    } else {
      wake_ = true;
    }
    return;
  }
  if (st_ && st_->state == "available") st_.reset();
}

base::Result<std::optional<update::Release>> Updater::find(std::stop_token ctx, std::chrono::milliseconds limit) {
  update::Source from = s_.source;
  from.limit = std::min(from.limit, limit);
  return update::Check(ctx, from, s_.full_version);
}

void Updater::check(std::stop_token ctx) {
  bool auto_update = true;
  s_.config->Read([&](const config::Config& c) { auto_update = config::On(c.auto_update); });
  {
    std::lock_guard lock(mu_);
    if (busy(st_) || !hotfix_.empty() || pending_) return;
  }
  auto found = find(ctx, s_.timing.check_limit);
  if (!found) {
    term::Debugf("업데이트 확인 실패: %v", found.error());
    return;
  }
  if (!*found) {
    term::Debugf("업데이트 확인: 새 버전 없음(지금 %s)", s_.full_version);
    return;
  }
  const update::Release& rel = **found;
  if (startHotfix(rel)) return;
  if (!auto_update) return;
  term::Debugf("업데이트 확인: 새 버전 %s (%s, %d바이트)", rel.version, rel.file.name, rel.file.size);
  std::lock_guard lock(mu_);
  rel_ = rel;
  if (rel.version == dismissed_) return;
  if (!st_ || st_->state == "available" || st_->state == "done") {
    st_ = UiUpdate{"available", update::Base(rel.version), 0, 0, ""};
  }
}

bool Updater::startHotfix(const update::Release& rel) {
  if (update::Base(rel.version) != s_.version) return false;
  if (hotfixSkip() == rel.version) {
    term::Debugf("긴급 수정 %s: 예전에 적용하지 못해 건너뜀", rel.version);
    return true;
  }
  std::lock_guard lock(mu_);
  if (hotfix_.empty() && !pending_) {
    hotfix_ = rel.version;
    const bool started = s_.spawn && s_.spawn("hotfix", [this, rel](std::stop_token st) { runHotfix(st, rel); });
    if (!started) hotfix_.clear();
  }
  return true;
}

void Updater::runHotfix(std::stop_token ctx, update::Release rel) {
  struct Clear {
    Updater* u;
    ~Clear() {
      std::lock_guard lock(u->mu_);
      u->hotfix_.clear();
    }
  } clear{this};
  term::Debugf("긴급 수정 %s 받는 중 (%s, %d바이트)", rel.version, rel.file.name, rel.file.size);
  auto file = update::Download(ctx, rel, {}, s_.source);
  if (!file) {
    term::Debugf("긴급 수정 받기 실패: %v", file.error());
    return;
  }
  while (!(s_.quiet && s_.quiet(s_.timing.hotfix_idle))) {
    if (!clock_.Sleep(ctx, s_.timing.hotfix_poll)) return;
  }
  auto staged = s_.prepare(ctx, *file, s_.self_path, lower(rel.file.sha256));
  if (!staged) {
    term::Debugf("긴급 수정 준비 실패(다시 시도하지 않음): %v", staged.error());
    settings::ReportSave(s_.config->Update([&](config::Config& c) { c.hotfix_skip = rel.version; }));
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (pending_ || busy(st_)) return;
    pending_ = *staged;
    silent_ = true;
  }
  settings::ReportSave(s_.config->Update([&](config::Config& c) { c.hotfix_to = rel.version; }));
  term::Debugf("긴급 수정 %s을(를) 적용하고 창 없이 다시 켭니다", rel.version);
  // The new program comes back hidden, so the window goes first: left
  // open, it would show its end screen with nothing to take its place. A
  // window of the program's own is hidden here; a browser window is not
  // ours to close, so its page is given the time to read that it should
  // close itself.
  if (s_.hide_window) s_.hide_window();
  if (s_.page_open && s_.page_open()) awaitPage(ctx);
  if (s_.quit) s_.quit();
}

bool Updater::HiddenRelaunch() const {
  std::lock_guard lock(mu_);
  return pending_.has_value() && silent_;
}

void Updater::PageTold() {
  std::lock_guard lock(mu_);
  if (!(pending_ && silent_)) return;
  page_told_ = true;
  if (page_wait_ != nullptr) page_wait_->request_stop();
}

void Updater::awaitPage(std::stop_token ctx) {
  std::stop_source told;
  {
    std::lock_guard lock(mu_);
    if (page_told_) return;
    page_wait_ = &told;
  }
  {
    std::stop_callback on_end(ctx, [&told] { told.request_stop(); });
    clock_.Sleep(told.get_token(), s_.timing.page_close);
  }
  std::lock_guard lock(mu_);
  page_wait_ = nullptr;
}

base::Result<void> Updater::Action(const std::string& word) {
  std::lock_guard lock(mu_);
  if (word == "seen") {
    if (st_ && st_->state == "done") st_.reset();
    return {};
  }
  if (word == "later") {
    if (rel_) dismissed_ = rel_->version;
    st_.reset();
    return {};
  }
  if (word == "start") {
    if (!rel_ || !CanUpdateItself()) return base::Fail(i18n::Errf("업데이트할 새 버전이 없습니다"));
    if (busy(st_)) return {};
    const update::Release rel = *rel_;
    st_ = UiUpdate{"downloading", update::Base(rel.version), 0, rel.file.size, ""};
    const bool started = s_.spawn && s_.spawn("update", [this, rel](std::stop_token st) { runUpdate(st, rel); });
    if (!started) st_ = UiUpdate{"error", update::Base(rel.version), 0, 0, "task"};
    return {};
  }
  return base::Fail(i18n::Errf("알 수 없는 요청입니다"));
}

void Updater::runUpdate(std::stop_token ctx, update::Release rel) {
  const std::string shown = update::Base(rel.version);
  term::Printf("새 버전 %s 다운로드를 시작합니다.", shown);
  const auto fail = [&](const base::Error& e) {
    term::Debugf("업데이트 실패: %v", e);
    Set(UiUpdate{"error", shown, 0, 0, e.Text()});
  };
  auto file = update::Download(
      ctx, rel,
      [this](int64_t done, int64_t total) {
        std::lock_guard lock(mu_);
        if (st_ && st_->state == "downloading") {
          st_->done = done;
          st_->total = total;
        }
      },
      s_.source);
  if (!file) return fail(file.error());
  Set(UiUpdate{"installing", shown, 0, 0, ""});
  if (!clock_.Sleep(ctx, s_.timing.installing_pause)) return fail(base::Error("cancelled"));
  auto staged = s_.prepare(ctx, *file, s_.self_path, lower(rel.file.sha256));
  if (!staged) return fail(staged.error());
  {
    std::lock_guard lock(mu_);
    pending_ = *staged;
    silent_ = false;
  }
  settings::ReportSave(s_.config->Update([&](config::Config& c) { c.updated_to = rel.version; }));
  term::Printf("%s 버전으로 업데이트한 후 다시 시작합니다.", shown);
  if (s_.quit) {
    clock_.Sleep(ctx, s_.timing.quit_pause);
    s_.quit();
  }
}

base::Result<UpdateCheckReply> Updater::CheckNow(std::stop_token ctx) {
  if (s_.one_time && s_.one_time()) return base::Fail(i18n::Errf("이 실행 방식에서는 업데이트할 수 없습니다"));
  {
    std::lock_guard lock(mu_);
    if (busy(st_)) return UpdateCheckReply{"busy", st_->version, false, ""};
  }
  if (s_.source.key.size() != 32) {
    term::Debugf("업데이트 확인(단추): 이 빌드에는 업데이트 서명 키가 없습니다");
    return base::Fail(i18n::Errf("이 빌드에는 업데이트가 설정되어 있지 않습니다"));
  }
  auto found = find(ctx, s_.timing.button_limit);
  if (!found) {
    term::Debugf("업데이트 확인 실패(단추): %v", found.error());
    return base::Fail(i18n::Errf("새 버전을 확인하지 못했습니다. 인터넷 연결을 확인하고 다시 시도하세요."));
  }
  if (!*found) {
    term::Debugf("업데이트 확인(단추): 새 버전 없음(지금 %s)", s_.full_version);
    return UpdateCheckReply{"latest", s_.version, false, ""};
  }
  const update::Release& rel = **found;
  term::Debugf("업데이트 확인(단추): 새 버전 %s", rel.version);
  const std::string shown = update::Base(rel.version);
  if (shown == s_.version) {
    if (Enabled()) startHotfix(rel);
    return UpdateCheckReply{"latest", s_.version, false, ""};
  }
  if (CanUpdateItself()) {
    std::lock_guard lock(mu_);
    rel_ = rel;
    dismissed_.clear();
    st_ = UiUpdate{"available", shown, 0, 0, ""};
    return UpdateCheckReply{"available", shown, false, ""};
  }
  // The page says whether the download page opened, so it can show the
  // address itself when there is no browser to open.
  const bool opened = static_cast<bool>(s_.open_url) && !s_.download_page.empty();
  if (opened) s_.open_url(s_.download_page);
  return UpdateCheckReply{"download", shown, opened, s_.download_page};
}

bool Updater::Finish() {
  std::optional<update::Pending> pending;
  bool silent = false;
  {
    std::lock_guard lock(mu_);
    pending = pending_;
    silent = silent_;
  }
  if (!pending) return false;
  std::vector<std::string> args;
  for (const auto& a : s_.update_args) {
    if (a != "-tray" && a != "--tray") args.push_back(a);
  }
  if (silent) args.push_back("-tray");
  auto done = s_.finish(*pending, args);
  if (done) return true;
  if (silent) {
    term::Debugf("긴급 수정을 마치지 못했습니다: %v", done.error());
    settings::ReportSave(s_.config->Update([&](config::Config& c) {
      c.hotfix_skip = c.hotfix_to;
      c.hotfix_to.clear();
    }));
    if (!s_.self_path.empty() && s_.set_relaunch) s_.set_relaunch(s_.self_path);
    return false;
  }
  term::Plain(i18n::Tf("업데이트를 마치지 못했습니다: %v", done.error()));
  settings::ReportSave(s_.config->Update([&](config::Config& c) { c.updated_to.clear(); }));
  return false;
}

}  // namespace app::updates
