#include "vfile/lazy_set.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "base/path_text.h"
#include "base/try.h"
#include "i18n/i18n.h"
#include "vfile/staged_file.h"

namespace vfile {

namespace fs = std::filesystem;

namespace {

base::Error closedError() { return base::Error(kErrClosed, "file already closed"); }

}  // namespace

// One opened item. The set's lock guards `gen_` and `closed_`; the file's
// own lock guards the staged handle, and is taken only without the set's.
class LazySet::LazyFile final : public File {
 public:
  LazyFile(std::shared_ptr<LazySet> s, size_t i) : s_(std::move(s)), i_(i) {}
  ~LazyFile() override { (void)Close(); }

  base::Result<ReadResult> ReadAt(std::span<char> buf, int64_t offset) override;
  base::Result<void> Close() override;

 private:
  const std::shared_ptr<LazySet> s_;
  const size_t i_;
  uint64_t gen_ = 0;     // Guarded by s_->mu_. The generation waited for or started.
  bool closed_ = false;  // Guarded by s_->mu_.
  std::mutex mu_;
  StagedFile f_;   // Guarded by mu_.
  fs::path fdir_;  // Guarded by mu_.
};

base::Result<ReadResult> LazySet::LazyFile::ReadAt(std::span<char> buf, int64_t offset) {
  if (offset < 0) return base::Fail(base::Error(std::string(i18n::T("잘못된 위치"))));
  const Item& it = s_->Items()[i_];
  if (offset >= it.Size) return ReadResult{0, true};
  // offset < Size here, so neither the rest nor the end can overflow.
  const int64_t want =
      offset + static_cast<int64_t>(std::min<uint64_t>(buf.size(), static_cast<uint64_t>(it.Size - offset)));
  fs::path dir;
  {
    Later later(*s_);
    std::unique_lock lock(s_->mu_);
    for (;;) {
      if (closed_) return base::Fail(closedError());
      const State st = s_->state_;
      if (st == State::kDone) {
        if (s_->removed_ || s_->dir_.empty()) return base::Fail(s_->gone_);
        break;
      }
      if (st == State::kFetching) {
        if (gen_ == 0) gen_ = s_->gen_;
        if (s_->avail(i_) >= want) break;
        s_->cond_.wait(lock);
        continue;
      }
      if (st == State::kFailed && gen_ == s_->gen_) return base::Fail(*s_->err_);
      // Idle, or failed in a generation this file did not wait for. A file
      // opened before the set was released stays readable, so this starts
      // a fetch even then; its close cancels it when nobody else reads.
      s_->start(lock);
      gen_ = s_->gen_;
    }
    dir = s_->dir_;
  }
  std::lock_guard lock(mu_);
  if (!f_.Valid() || fdir_ != dir) {
    f_.Reset();
    // The item's path is UTF-8 text: built straight into a path, Windows
    // would read it in the ANSI code page and look for another name.
    const fs::path path = dir / base::PathFromUTF8(s_->Items()[i_].Path);
    f_ = TRY(StagedFile::Open(path));
    fdir_ = dir;
  }
  size_t n = 0;
  const auto limit = static_cast<size_t>(want - offset);
  while (n < limit) {
    // Named "read", as every other failed read of a virtual file is.
    auto r = TRY(f_.ReadAt(buf.subspan(n, limit - n), offset + static_cast<int64_t>(n)));
    if (r == 0) break;
    n += r;
  }
  return ReadResult{n, n < buf.size()};
}

base::Result<void> LazySet::LazyFile::Close() {
  {
    Later later(*s_);
    std::lock_guard lock(s_->mu_);
    if (closed_) return {};
    closed_ = true;
    --s_->readers_;
    s_->cond_.notify_all();
    s_->cleanup();
  }
  std::lock_guard lock(mu_);
  f_.Reset();
  return {};
}

base::Result<std::shared_ptr<LazySet>> LazySet::Make(LazyPlan plan, std::shared_ptr<Fetcher> fetcher) {
  for (const Item& it : plan.items) {
    if (!SafePath(it.Path) || it.Size < 0 || (it.Dir && it.Size != 0)) {
      return base::Fail(base::Error(std::string(i18n::T("목록이 잘못되었습니다"))));
    }
  }
  return std::shared_ptr<LazySet>(new LazySet(std::move(plan), std::move(fetcher)));
}

namespace {

std::vector<int64_t> offsetsOf(const std::vector<Item>& items) {
  std::vector<int64_t> offs;
  offs.reserve(items.size());
  int64_t sum = 0;
  for (const Item& it : items) {
    offs.push_back(sum);
    // Sizes were checked by the caller's rule; a sum past 2^63 stays pinned
    // rather than wrapping.
    if (__builtin_add_overflow(sum, it.Size, &sum)) sum = INT64_MAX;
  }
  return offs;
}

}  // namespace

LazySet::LazySet(LazyPlan plan, std::shared_ptr<Fetcher> fetcher)
    : Set(std::move(plan.items)),
      offs_(offsetsOf(Items())),
      gone_(std::move(plan.gone)),
      fetcher_(std::move(fetcher)) {}

LazySet::~LazySet() = default;

LazySet::State LazySet::StateNow() const {
  std::lock_guard lock(mu_);
  return state_;
}

uint64_t LazySet::Generation() const {
  std::lock_guard lock(mu_);
  return gen_;
}

int LazySet::Readers() const {
  std::lock_guard lock(mu_);
  return readers_;
}

base::Result<std::shared_ptr<File>> LazySet::Open(int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index) >= Items().size() || Items()[static_cast<size_t>(index)].Dir) {
    return base::Fail(base::Error(std::string(i18n::T("파일이 아닙니다"))));
  }
  std::lock_guard lock(mu_);
  if (gone()) return base::Fail(gone_);
  ++readers_;
  return std::make_shared<LazyFile>(shared_from_this(), static_cast<size_t>(index));
}

void LazySet::Release() {
  Later later(*this);
  std::lock_guard lock(mu_);
  released_ = true;
  cleanup();
}

bool LazySet::gone() const {
  if (!released_) return false;
  if (state_ == State::kDone) return removed_;
  return state_ != State::kFetching;
}

int64_t LazySet::avail(size_t i) const {
  if (dir_.empty()) return 0;
  return std::min(Items()[i].Size, std::max<int64_t>(0, got_ - offs_[i]));
}

template <class Fn>
auto LazySet::callOut(Fn&& fn) {
  calling_.store(std::this_thread::get_id());
  struct Reset {
    LazySet* s;
    ~Reset() {
      s->calling_.store(std::thread::id());
      // Ends that arrived on this thread while it was inside the call.
      auto ends = std::move(s->deferred_);
      s->deferred_.clear();
      for (auto& [gen, err] : ends) s->finishedLocked(gen, std::move(err));
    }
  } reset{this};
  return fn();
}

LazySet::Later::~Later() {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard lock(s_.mu_);
    work = std::move(s_.later_);
    s_.later_.clear();
  }
  // Without a task of its own the work runs here, where no lock is held.
  for (auto& fn : work) {
    if (!s_.fetcher_->Spawn(fn)) fn();
  }
}

void LazySet::start(std::unique_lock<std::mutex>& lock) {
  (void)lock;
  ++gen_;
  const uint64_t gen = gen_;
  state_ = State::kFetching;
  got_ = 0;
  err_.reset();
  dir_.clear();
  removed_ = false;
  std::weak_ptr<LazySet> weak = weak_from_this();
  Fetcher::Hooks hooks;
  hooks.begin = [weak, gen](const fs::path& dir) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard l(s->mu_);
    if (s->gen_ == gen && s->state_ == State::kFetching) s->dir_ = dir;
  };
  hooks.progress = [weak, gen](int64_t got, int64_t) {
    auto s = weak.lock();
    if (!s) return;
    std::lock_guard l(s->mu_);
    if (s->gen_ != gen || s->state_ != State::kFetching) return;
    s->got_ = got;
    s->cond_.notify_all();
  };
  hooks.done = [weak, gen](std::optional<base::Error> err) {
    if (auto s = weak.lock()) s->finished(gen, std::move(err));
  };
  auto started = callOut([&] { return fetcher_->Start(std::move(hooks)); });
  if (gen_ != gen || state_ != State::kFetching) return;  // it ended at once
  if (!started) {
    state_ = State::kFailed;
    err_ = started.error();
    cond_.notify_all();
    return;
  }
  fetch_ = std::move(*started);
}

void LazySet::finished(uint64_t gen, std::optional<base::Error> err) {
  if (calling_.load() == std::this_thread::get_id()) {
    // This thread is inside callOut and holds mu_ already.
    deferred_.emplace_back(gen, std::move(err));
    return;
  }
  Later later(*this);
  std::lock_guard lock(mu_);
  finishedLocked(gen, std::move(err));
}

void LazySet::finishedLocked(uint64_t gen, std::optional<base::Error> err) {
  if (gen != gen_ || state_ != State::kFetching) return;
  fetch_.reset();
  if (err) {
    state_ = State::kFailed;
    err_ = err;
    fetcher_->Failed(*err, !released_ || readers_ > 0);
  } else {
    state_ = State::kDone;
  }
  auto waiters = std::move(waiters_);
  waiters_.clear();
  for (auto& w : waiters) {
    later_.push_back([w = std::move(w), dir = dir_, err] { w(dir, err); });
  }
  cond_.notify_all();
  cleanup();
}

void LazySet::FetchAll(AllDone done) {
  std::weak_ptr<LazySet> weak = weak_from_this();
  auto waiter = [weak, done, gone = gone_](fs::path dir, std::optional<base::Error> err) {
    auto s = weak.lock();
    if (err || !s) {
      done({}, err ? *err : gone);
      return;
    }
    done(s->Tops(dir), std::nullopt);
  };
  Later later(*this);
  std::unique_lock lock(mu_);
  if (state_ == State::kIdle || state_ == State::kFailed) {
    start(lock);
    if (state_ == State::kFailed) {
      later_.push_back([done, err = *err_] { done({}, err); });
      return;
    }
  }
  if (state_ == State::kFetching) {
    kept_ = true;
    waiters_.push_back(std::move(waiter));
    return;
  }
  // Done.
  if (removed_ || dir_.empty()) {
    later_.push_back([done, err = gone_] { done({}, err); });
    return;
  }
  kept_ = true;
  later_.push_back([waiter = std::move(waiter), dir = dir_] { waiter(dir, std::nullopt); });
}

std::vector<fs::path> LazySet::Tops(const fs::path& dir) const {
  std::vector<fs::path> out;
  for (const Item& it : Items()) {
    if (it.Path.find('/') == std::string::npos) out.push_back(dir / base::PathFromUTF8(it.Path));
  }
  return out;
}

void LazySet::cleanup() {
  if (!released_ || readers_ > 0 || kept_) return;
  if (state_ == State::kFetching && fetch_) {
    auto fetch = fetch_;
    if (callOut([&] { return fetcher_->Cancel(fetch); })) return;
  }
  if (dir_.empty()) return;
  fs::path dir = std::move(dir_);
  dir_.clear();
  if (state_ == State::kDone) removed_ = true;
  later_.push_back([dir = std::move(dir)] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
}

}  // namespace vfile
