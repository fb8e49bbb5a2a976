// The fetches a link has asked its peer for: offered batches whose contents
// this computer wants now. Each fetch ends exactly once, whichever comes
// first: its batch arrives whole, the receive fails or is dropped, the peer
// refuses, the receiving side gives up, a newer fetch of the same Seq
// replaces it, or its batch has not begun within the time-out.
//
// Threads: every member may be called from any task. The table's lock is a
// leaf; no callback runs under it. `done` runs on a task of its own, so it
// may take its own locks and may ask for another fetch.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "proto/records.h"

namespace app::files {

// One fetch, made by the code that wants the files.
struct FetchReq {
  using Done = std::function<void(std::vector<std::filesystem::path> tops, std::optional<base::Error> err)>;

  // The staging sub-folder; empty: the batch purpose's usual one.
  std::string stage;
  // The list as it was offered; a batch that brings another list is refused.
  std::optional<proto::FileList> expect;
  // Called once with the staging folder when the batch's list is accepted
  // (on the link's file task).
  std::function<void(const std::filesystem::path& dir)> begin;
  // Called with (bytes received, total) as data is written (file task).
  std::function<void(int64_t got, int64_t total)> progress;
  // Called exactly once: the staged top-level paths and no error, or no
  // paths and the error.
  Done done;
  // Set when the receiving side gives the fetch up; the receive reads it
  // without the table's lock.
  std::atomic<bool> canceled{false};

 private:
  friend class FetchTable;
  std::atomic<bool> finished_{false};
};

using FetchRef = std::shared_ptr<FetchReq>;

class FetchTable : public std::enable_shared_from_this<FetchTable> {
 public:
  // Starts a task; false when it could not start.
  using SpawnFn = std::function<bool(std::string name, std::function<void(std::stop_token)> fn)>;
  // Queues the FileFetch of a Seq without waiting; false when it could not.
  using AskFn = std::function<bool(uint32_t seq)>;

  // `clock` may be null (the real one). Make it with std::make_shared: the
  // time-out task keeps the table alive, so a fetch ends even after the
  // link that asked for it has gone.
  FetchTable(SpawnFn spawn, base::Clock* clock, base::Duration timeout);
  FetchTable(const FetchTable&) = delete;
  FetchTable& operator=(const FetchTable&) = delete;

  // Registers the fetch (ending an older one of the same Seq with
  // "다시 가져오기 시작했습니다"), asks the peer through `ask`, and starts the
  // time-out. A FileFetch that cannot be queued ends the fetch at once with
  // `closed`.
  void Ask(uint32_t seq, const FetchRef& req, const AskFn& ask, const base::Error& closed);
  // The batch header of `seq` arrived: its pending fetch, now marked as
  // started (the time-out no longer applies); null when none is pending.
  FetchRef For(uint32_t seq);
  // The Seq was ever asked for on this link.
  bool WasFetched(uint32_t seq) const;
  // Ends the pending fetch of `seq`; false when none was pending.
  bool End(uint32_t seq, std::vector<std::filesystem::path> tops, std::optional<base::Error> err);
  // Ends `req` when it is still the pending fetch of `seq`; false when it
  // has ended already or a newer fetch of the same Seq has taken its place.
  // A receive ends the fetch it was started for with this: a receive that
  // ends late must never end the next fetch of its Seq.
  bool End(uint32_t seq, const FetchRef& req, std::vector<std::filesystem::path> tops, std::optional<base::Error> err);
  // The receiving side gives `req` up: it ends with "받는 쪽에서 그만두었습니다"
  // (when it had not ended already), and a receive under way aborts at its
  // next data.
  void Cancel(uint32_t seq, const FetchRef& req);
  // Fetches not yet ended.
  size_t Pending() const;

 private:
  // The time-out of one fetch: ends it when it is still the registered one
  // and its batch has not begun. Checked and removed under the lock, so a
  // header that arrives at the same moment either wins or finds it gone.
  void expire(uint32_t seq, const FetchRef& req);
  // Completes a request once, on a task of its own.
  void finish(const FetchRef& req, std::vector<std::filesystem::path> tops, std::optional<base::Error> err);

  SpawnFn spawn_;
  base::Clock& clock_;
  const base::Duration timeout_;
  mutable std::mutex mu_;                 // a leaf
  std::map<uint32_t, FetchRef> fetches_;  // Guarded by mu_.
  std::set<uint32_t> started_;            // Guarded by mu_.
  std::set<uint32_t> fetched_;            // Guarded by mu_. Never shrinks.
};

}  // namespace app::files
