#include "app/files/fetches.h"

#include "i18n/i18n.h"

namespace app::files {

FetchTable::FetchTable(SpawnFn spawn, base::Clock* clock, base::Duration timeout)
    : spawn_(std::move(spawn)), clock_(clock ? *clock : base::RealClock()), timeout_(timeout) {}

void FetchTable::Ask(uint32_t seq, const FetchRef& req, const AskFn& ask, const base::Error& closed) {
  FetchRef older;
  {
    std::lock_guard lock(mu_);
    if (auto it = fetches_.find(seq); it != fetches_.end()) older = it->second;
    fetches_[seq] = req;
    fetched_.insert(seq);
    started_.erase(seq);
  }
  if (older && older != req) finish(older, {}, base::Error(std::string(i18n::T("다시 가져오기 시작했습니다"))));
  if (!ask(seq)) {
    End(seq, {}, closed);
    return;
  }
  const base::TimePoint until = clock_.Now() + timeout_;
  const bool timer = spawn_("fetch time-out", [self = shared_from_this(), seq, req, until](std::stop_token stop) {
    if (self->clock_.SleepUntil(stop, until)) self->expire(seq, req);
  });
  // Without a timer nothing would end a fetch that the peer never answers.
  if (!timer) End(seq, {}, closed);
}

FetchRef FetchTable::For(uint32_t seq) {
  std::lock_guard lock(mu_);
  auto it = fetches_.find(seq);
  if (it == fetches_.end()) return nullptr;
  started_.insert(seq);
  return it->second;
}

bool FetchTable::WasFetched(uint32_t seq) const {
  std::lock_guard lock(mu_);
  return fetched_.contains(seq);
}

size_t FetchTable::Pending() const {
  std::lock_guard lock(mu_);
  return fetches_.size();
}

bool FetchTable::End(uint32_t seq, std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
  FetchRef req;
  {
    std::lock_guard lock(mu_);
    auto it = fetches_.find(seq);
    if (it == fetches_.end()) return false;
    req = std::move(it->second);
    fetches_.erase(it);
    started_.erase(seq);
  }
  finish(req, std::move(tops), std::move(err));
  return true;
}

bool FetchTable::End(uint32_t seq, const FetchRef& req, std::vector<std::filesystem::path> tops,
                     std::optional<base::Error> err) {
  if (!req) return false;
  {
    std::lock_guard lock(mu_);
    auto it = fetches_.find(seq);
    if (it == fetches_.end() || it->second != req) return false;
    fetches_.erase(it);
    started_.erase(seq);
  }
  finish(req, std::move(tops), std::move(err));
  return true;
}

void FetchTable::Cancel(uint32_t seq, const FetchRef& req) {
  req->canceled.store(true);
  {
    std::lock_guard lock(mu_);
    if (auto it = fetches_.find(seq); it != fetches_.end() && it->second == req) {
      fetches_.erase(it);
      started_.erase(seq);
    }
  }
  finish(req, {}, base::Error(std::string(i18n::T("받는 쪽에서 그만두었습니다"))));
}

void FetchTable::expire(uint32_t seq, const FetchRef& req) {
  {
    std::lock_guard lock(mu_);
    auto it = fetches_.find(seq);
    if (it == fetches_.end() || it->second != req || started_.contains(seq)) return;
    fetches_.erase(it);
  }
  finish(req, {}, base::Error(std::string(i18n::T("보내는 쪽의 응답이 없습니다"))));
}

void FetchTable::finish(const FetchRef& req, std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
  if (req->finished_.exchange(true)) return;
  if (!req->done) return;
  auto call = [req, tops = std::move(tops), err = std::move(err)](std::stop_token) mutable {
    req->done(std::move(tops), std::move(err));
  };
  // A callback that cannot get a task of its own still runs once: here, with
  // no lock of this table held.
  if (!spawn_("fetch done", call)) call({});
}

}  // namespace app::files
