// A link's file batches and fetches: this computer's batches to the peer
// one after another, the peer's batches and offers handed to a file task of
// their own, and the few workers that serve the peer's fetches.
//
// Threads: SendFiles, SendOffer, AskFetch, SendingSeq and the FilePipe
// members may be used from any task. Dispatch and WakeFiles run on the
// link's reader task, Finish on it after its loop has ended. The file task
// owns the joining of offers and runs the batch receiver.
//
// Locks: file_mu_ is held by a batch's sender for the whole send, while it
// waits for room in the file queue, and by an offer while its pieces are
// queued; it comes before the link's send_mu_ (which the sender only ever
// tries) and the connection's lock. The reader never waits on the file
// task: a peer that overruns the file task's queue has its batch failed,
// while its input, pings and pongs keep flowing. Data pieces wake the file
// task once per kFileWakeEvery, and before the reader waits for the peer
// (WakeFiles, run by the connection's read-wait hook).
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/files/batch.h"
#include "app/files/fetches.h"
#include "app/files/sender.h"
#include "app/files/transfers.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "base/thread_checker.h"
#include "proto/clip_joiner.h"
#include "proto/held_bytes.h"
#include "proto/msg.h"
#include "proto/records.h"

namespace app::link {

class Link;
class LinkHost;

// Data pieces the reader hands to the file task before it wakes it; it wakes
// it sooner when it is about to wait for the peer.
inline constexpr size_t kFileWakeEvery = 4;
// Tasks that serve the peer's fetches, and the fetches that may wait for
// one: a flood of requests cannot take more threads than this.
inline constexpr size_t kFetchWorkers = 2;
inline constexpr size_t kFetchQueue = 16;

class LinkFiles final : public files::FilePipe {
 public:
  // `link`, `host` and `held` must outlive the part; `reader` is the link's
  // reader checker; `held` bounds the peer's unfinished lists.
  LinkFiles(Link& link, LinkHost& host, const base::ThreadChecker& reader, proto::HeldBytes* held)
      : link_(link), host_(host), reader_(reader), held_(held), offer_join_(held) {}
  LinkFiles(const LinkFiles&) = delete;
  LinkFiles& operator=(const LinkFiles&) = delete;

  // Sends one file batch (the list and its sources, one per item) and waits
  // for the peer's verdict; batches of one link go one after another. Seq 0
  // takes the next number of `counter`. `row` follows the bytes queued.
  [[nodiscard]] base::Result<void> SendFiles(const proto::FileList& list, const std::vector<std::string>& sources,
                                             uint32_t seq, std::atomic<uint32_t>& counter,
                                             const files::TransferTicket& row, const files::SendTiming& timing);
  // The Seq of the batch being sent; empty when none.
  std::optional<uint32_t> SendingSeq() const;
  // Queues an offer's list pieces on the file queue under file_mu_, so that
  // neither a batch nor another offer comes between them; waits for room.
  // False when the link ended first.
  bool SendOffer(const std::vector<proto::Msg>& pieces);
  // Asks the peer for the batch offered under `seq` (see FetchTable::Ask);
  // `closed` ends the fetch when the request cannot be queued.
  void AskFetch(uint32_t seq, const files::FetchRef& req, const base::Error& closed);
  // The link this part belongs to.
  Link& Owner() { return link_; }

  // FilePipe
  bool QueueFile(proto::Msg m, std::stop_token stop) override;
  bool QueueOut(proto::Msg m) override;
  std::stop_token LinkDone() const override;
  int64_t MinRTT() const override;
  std::shared_ptr<files::FetchTable> Fetches() override { return fetches_; }
  proto::HeldBytes* Held() override { return held_; }
  std::string PieceBuffer() override;

  // Starts the file task and the fetch workers on `tasks` when the node
  // takes files; `self` keeps the link alive while they run. A fetch whose
  // batch has not begun after `fetch_timeout` on `clock` (null: the real
  // one) fails. False when a task could not start.
  bool Start(base::TaskGroup& tasks, const std::shared_ptr<Link>& self, base::Clock* clock,
             base::Duration fetch_timeout);
  // Reader task: a TFile message from the peer. May move its data away.
  void Dispatch(proto::Msg& m);
  // Reader task: wakes the file task for what Dispatch put in quietly.
  void WakeFiles();
  // Reader task, once its loop has ended: the file task takes what it was
  // given and ends; returns when it has.
  void Finish();

 private:
  // The file task: takes the incoming file messages in order.
  void fileLoop(const std::shared_ptr<Link>& self);
  // A file message for the file task; never waits. The message is moved
  // into the queue when it fits (left as it was when it does not).
  void fileIn(proto::Msg& m);
  // A FileOffer piece (file task): a whole, valid list goes to the host.
  void handleOffer(const proto::Msg& m);
  // One fetch worker: serves the queued fetches until the link ends.
  void fetchLoop();

  Link& link_;
  LinkHost& host_;
  const base::ThreadChecker& reader_;
  proto::HeldBytes* const held_;

  std::mutex file_mu_;  // see Locks above
  std::atomic<std::shared_ptr<files::FileSending>> file_send_;
  base::Queue<proto::Msg> file_in_{files::kFileInQueue};
  base::Queue<bool> file_done_{0};  // closed when the file task has ended
  std::atomic<bool> file_task_{false};
  // Seq | kOverrun of a batch whose message found file_in_ full: its further
  // data are dropped by the reader. Reader task only (then cleared by a
  // header of another Seq).
  uint64_t overrun_ = 0;
  // Messages put in file_in_ that have not woken the file task yet.
  // Reader task only.
  size_t quiet_pieces_ = 0;
  // The same, for the file task to fail the batch; taken once.
  std::atomic<uint64_t> overrun_pending_{0};

  // Set in Start, before the tasks run.
  std::shared_ptr<files::FetchTable> fetches_;
  base::Queue<uint32_t> fetch_q_{kFetchQueue};
  proto::ClipJoiner offer_join_;  // File task only.
  base::ThreadChecker file_task_thread_;
};

// The link whose file part `pipe` is; null for any other pipe.
Link* LinkOfPipe(files::FilePipe* pipe);

}  // namespace app::link
