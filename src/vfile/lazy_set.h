// The lazy set: an offered batch shown as on-demand files. Nothing is
// fetched until a program reads bytes (or a caller wants every file); then
// the batch is fetched into a staging folder, and each read returns as soon
// as the bytes it asks for are on disk, while the rest still arrives.
//
// A fetch is one generation. A failed generation stays failed for the files
// that waited for it; a file that did not wait for it, or FetchAll, starts a
// new one. Once the set is released and nobody reads or keeps it, a running
// fetch is cancelled and the staged files are removed.
//
// Threads: every member may be called from any thread. Lock order: the
// set's lock, then whatever Fetcher::Start and Fetcher::Cancel take (the
// node's link table, a link's fetch table); a file's own lock is taken only
// after the set's lock has been released. No callback of the caller's runs
// under a lock: FetchAll callbacks and folder removals run on tasks of
// their own.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "vfile/set.h"

namespace vfile {

// What a lazy set needs of the node: the fetch from the offering peer.
class Fetcher {
 public:
  // Handed to Start. begin and progress are called on the receiving task;
  // done exactly once, on a task of its own (or, when no task can be
  // started, on the thread that ends the fetch).
  struct Hooks {
    std::function<void(const std::filesystem::path& dir)> begin;
    std::function<void(int64_t got, int64_t total)> progress;
    std::function<void(std::optional<base::Error> err)> done;
  };
  virtual ~Fetcher() = default;
  // Asks the peer for the batch; the answer is the fetch, for Cancel. An
  // error (the peer has no live link) means nothing was asked and no hook
  // will run. Called under the set's lock.
  [[nodiscard]] virtual base::Result<std::shared_ptr<void>> Start(Hooks hooks) = 0;
  // Gives the fetch up (its done then reports the cancel); false when the
  // peer has no live link and nothing was done. Called under the set's lock.
  virtual bool Cancel(const std::shared_ptr<void>& fetch) = 0;
  // Starts fn on a task of its own; false when it could not start.
  virtual bool Spawn(std::function<void()> fn) = 0;
  // A generation failed. `shown` says whether the set is still shown or
  // read (the user is told) or not (a log line is enough). Called under the
  // set's lock; must not call into the set.
  virtual void Failed(const base::Error& err, bool shown) = 0;
};

// The local form of an offered batch, as it will be staged.
struct LazyPlan {
  std::vector<Item> items;  // Path: the local relative path of each item
  base::Error gone;         // answered once the set is gone
};

class LazySet final : public Set, public std::enable_shared_from_this<LazySet> {
 public:
  enum class State { kIdle = 0, kFetching = 1, kDone = 2, kFailed = 3 };
  using AllDone = std::function<void(std::vector<std::filesystem::path> tops, std::optional<base::Error> err)>;

  // Every item path must pass SafePath (the caller derived them with the
  // receiving rule); a plan with one that does not is refused.
  [[nodiscard]] static base::Result<std::shared_ptr<LazySet>> Make(LazyPlan plan, std::shared_ptr<Fetcher> fetcher);
  ~LazySet() override;

  // vfile::Set
  [[nodiscard]] base::Result<std::shared_ptr<File>> Open(int64_t index) override;
  void Release() override;

  // Fetches the whole batch (starting a generation when none runs) and
  // keeps the staged files for the caller: the set never removes them.
  // `done` runs later, on a task of its own, with the staged top-level
  // paths in list order, or with the error.
  void FetchAll(AllDone done);
  // The staged paths of the top-level items in `dir`, in list order.
  std::vector<std::filesystem::path> Tops(const std::filesystem::path& dir) const;

  // For tests and the log.
  State StateNow() const;
  uint64_t Generation() const;
  int Readers() const;

 private:
  class LazyFile;
  friend class LazyFile;

  LazySet(LazyPlan plan, std::shared_ptr<Fetcher> fetcher);
  // Under mu_.
  void start(std::unique_lock<std::mutex>& lock);
  void finished(uint64_t gen, std::optional<base::Error> err);
  void finishedLocked(uint64_t gen, std::optional<base::Error> err);
  void cleanup();
  bool gone() const;
  int64_t avail(size_t i) const;
  // Runs a call into the fetcher under mu_. A fetch that ends at once on
  // this thread cannot take mu_ again: its end is kept and applied here.
  template <class Fn>
  auto callOut(Fn&& fn);
  // Declared before taking mu_ in every entry point: once the lock has been
  // released, starts the work queued in later_ on tasks of their own.
  class Later {
   public:
    explicit Later(LazySet& s) : s_(s) {}
    ~Later();
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

   private:
    LazySet& s_;
  };

  const std::vector<int64_t> offs_;
  const base::Error gone_;
  const std::shared_ptr<Fetcher> fetcher_;

  mutable std::mutex mu_;
  std::condition_variable cond_;    // bound to mu_
  State state_ = State::kIdle;      // Guarded by mu_.
  uint64_t gen_ = 0;                // Guarded by mu_.
  std::filesystem::path dir_;       // Guarded by mu_.
  bool removed_ = false;            // Guarded by mu_. Done, folder removed.
  int64_t got_ = 0;                 // Guarded by mu_.
  std::optional<base::Error> err_;  // Guarded by mu_.
  int readers_ = 0;                 // Guarded by mu_.
  bool released_ = false;           // Guarded by mu_.
  bool kept_ = false;               // Guarded by mu_.
  std::shared_ptr<void> fetch_;     // Guarded by mu_.
  std::vector<std::function<void(std::filesystem::path, std::optional<base::Error>)>> waiters_;  // Guarded by mu_.
  // The thread inside callOut (it holds mu_); read without the lock.
  std::atomic<std::thread::id> calling_{};
  std::vector<std::function<void()>> later_;  // Guarded by mu_. Run by Later, without the lock.
  std::vector<std::pair<uint64_t, std::optional<base::Error>>> deferred_;  // Guarded by mu_.
};

}  // namespace vfile
