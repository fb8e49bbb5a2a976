// One live connection to a peer, built from the peer's introduction: its
// secured connection, its outgoing queues, the Receiver that applies the
// peer's input here, and its tasks (the reader on the task that made the
// handshake, a batching writer, a pinger with the stale check, and a watcher
// of the peer's control of this computer).
//
// Threads: Send, RTT, Close, the accessors and the flags may be used from any
// task. The reader's handlers run on the reader task only. SetRemote is
// called once, before Start.
//
// Locks: on the input path the link has only send_mu_, which Send merely
// tries: the writer holds it while it takes messages from the queues and
// writes them, and Send writes a message itself, without the hand-off to the
// writer, only when it gets the lock and `out_` is empty, so messages keep
// their order. Lock order: file_mu_ (held by a file batch's sender for the
// whole send, while it waits for room in the file queue), then send_mu_,
// then the connection's. drag_mu_ comes before the Receiver's lock (a drop's
// press is applied through the Receiver under it); val_mu_ is a leaf. Close
// never blocks and never takes another lock of the node.
//
// File batches: the reader hands the peer's acks and verdicts to the running
// send (file_send_) and every other file message to the file task through
// file_in_, never waiting: a peer that overruns that queue has its batch
// failed, while its input, pings and pongs keep flowing. Data pieces wake the
// file task once per kFileWakeEvery, and before the reader waits for the
// peer (wakeFiles, run by the connection's read-wait hook).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/files/batch.h"
#include "app/files/receiver.h"
#include "app/files/sender.h"
#include "app/files/transfers.h"
#include "app/link/key_compat.h"
#include "app/link/link_host.h"
#include "app/link/link_messages.h"
#include "base/check.h"
#include "base/clock.h"
#include "base/queue.h"
#include "base/task.h"
#include "base/thread_checker.h"
#include "core/controller.h"
#include "core/receiver.h"
#include "core/remote.h"
#include "geom/desktop.h"
#include "netx/conn.h"
#include "proto/clip_joiner.h"
#include "proto/msg.h"
#include "proto/records.h"

namespace app {

// Capacities of a link's queues.
inline constexpr size_t kOutQueue = 1024;
inline constexpr size_t kClipQueue = 40;
inline constexpr size_t kFileQueue = 8;
// A batch's sender that waits on a full file queue goes on once the writer
// has taken it down to this many pieces.
inline constexpr size_t kFileQueueRoom = kFileQueue / 2;
// Data pieces the reader hands to the file task before it wakes it; it wakes
// it sooner when it is about to wait for the peer.
inline constexpr size_t kFileWakeEvery = 4;
// Most messages in one written batch.
inline constexpr size_t kMaxBatch = 256;
// File pieces join a written batch while it holds less file data than this.
inline constexpr size_t kFileWriteBudget = 96 << 10;
// Tasks that serve the peer's fetches, and the fetches that may wait for
// one: a flood of requests cannot take more threads than this.
inline constexpr size_t kFetchWorkers = 2;
inline constexpr size_t kFetchQueue = 16;

// The intervals a link keeps.
struct LinkTiming {
  base::Duration ping_every{};     // ping interval and stale-check tick
  base::Duration stale_after{};    // no frame for this long: control and held keys are given back
  base::Duration read_deadline{};  // no frame for this long: the link ends
  base::Duration fetch_timeout = std::chrono::seconds(15);  // a fetch whose batch has not begun by then fails
  base::Clock* clock = nullptr;                             // the fetch time-out's clock; null: the real one
};

// The round trips of a link's pings: the latest and the least. Written by
// the reader task, read from any task.
class RoundTrip {
 public:
  // Notes one round trip in nanoseconds; false (and nothing noted) for a
  // negative one, which a pong from the future would give.
  bool Note(int64_t rtt);
  int64_t Last() const { return last_.load(); }
  int64_t Min() const { return min_.load(); }

 private:
  std::atomic<int64_t> last_{0};
  std::atomic<int64_t> min_{0};
};

// A drag coming in from the peer, or this computer's own drag coming back
// home from it. Every field is guarded by the link's drag lock.
struct DragState {
  bool held = false;      // the left button of the drag is still down
  bool pressed = false;   // the local drag has begun: its press was applied here
  bool returned = false;  // handed back to the peer before it was dropped here
  bool home = false;      // this computer's own drag, coming back with the peer's files
  base::TimePoint started{};
};

// The link's drag records, as WithDrag lends them.
struct DragSlots {
  std::shared_ptr<DragState>& in;    // the drag coming in from the peer
  std::shared_ptr<DragState>& back;  // a drag coming back home from the peer
};

// How long a drag coming home waits for the peer's files to be tagged.
inline constexpr base::Duration kDragBackValid = std::chrono::seconds(15);

// Fills `batch` (emptied first) for one write of a link's writer: `first`,
// then what waits on `out` (kMaxBatch messages in all) with consecutive moves
// coalesced, and, when `first` came from the file queue, further pieces of
// `files` after the input while the batch holds less than kFileWriteBudget
// of file data.
void FillBatch(std::vector<proto::Msg>& batch, proto::Msg first, bool from_file, base::Queue<proto::Msg>& out,
               base::Queue<proto::Msg>& files);

class Link final : public std::enable_shared_from_this<Link>, public FilePipe {
 public:
  struct Parts {
    LinkHost* host = nullptr;          // must outlive the link's tasks
    core::Controller* ctrl = nullptr;  // must outlive the link's tasks
    std::shared_ptr<netx::Conn> conn;  // the finished handshake
    std::unique_ptr<core::Receiver> recv;
    LinkTiming timing;
    bool dialer = false;    // this node dialled
    int settings_port = 0;  // the peer's listening port when its introduction has none
  };
  Link(const proto::Intro& peer, Parts parts);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // ---- The peer, as it introduced itself (fixed for the link's life)
  const std::string& ID() const { return id_; }
  const std::string& Name() const { return name_; }
  // The name with control characters removed, for the console and the log.
  const std::string& Shown() const { return shown_; }
  const std::string& OS() const { return os_; }
  const std::string& OSName() const { return os_name_; }
  const std::string& Version() const { return version_; }
  const std::string& IP() const { return ip_; }
  // The address the peer listens at, with its port.
  const std::string& Listen() const { return listen_; }
  bool Dialer() const { return dialer_; }
  bool PeerFiles() const { return peer_files_; }
  bool PeerArrange() const { return peer_arrange_; }

  // The peer as the Controller knows it; set once, before Start.
  void SetRemote(core::RemoteRef r) {
    KP_DCHECK(!remote_);
    remote_ = std::move(r);
  }
  const core::RemoteRef& Remote() const { return remote_; }
  core::Receiver& Recv() { return *recv_; }
  netx::Conn& Conn() { return *c_; }

  // The Sink operation: false when the link is closed or `out` is full.
  // Never waits: when the writer is idle the message is written on the
  // caller's task, else it is queued for the writer.
  bool Send(const proto::Msg& m);
  // Queue a clipboard or file message behind the input, waiting for room;
  // false when `stop` fired first.
  bool SendClip(proto::Msg m, std::stop_token stop) { return clip_out_.Send(std::move(m), stop); }
  bool SendFile(proto::Msg m, std::stop_token stop) { return file_out_.Send(std::move(m), stop); }
  // Queues every chunk of one clipboard text, or none: kBusy when the
  // clipboard queue lacks room for all of them. Never waits.
  enum class ClipSend { kSent, kClosed, kBusy };
  ClipSend SendClipText(const std::vector<proto::Msg>& chunks);
  // Queues an offer's list pieces on the file queue under the send lock, so
  // that neither a batch nor another offer comes between them; waits for
  // room. False when the link ended first.
  bool SendOffer(const std::vector<proto::Msg>& pieces);
  // Asks the peer for the batch offered under `seq` (see FetchTable::Ask);
  // `closed` ends the fetch when the request cannot be queued.
  void AskFetch(uint32_t seq, const FetchRef& req, const base::Error& closed);
  // Nothing is waiting in the input queue for the writer.
  bool OutputEmpty() const { return out_.Len() == 0; }
  // Queues a farewell; false when it did not fit or the link is done.
  bool QueueFarewell(std::string_view reason);
  // The latest round trip in nanoseconds; 0 before the first pong.
  int64_t RTT() const { return rtt_.Last(); }
  // Closes the link once: done, then the connection. Never blocks.
  void Close();
  bool IsDone() const { return done_.stop_requested(); }
  std::stop_token DoneToken() const { return done_.get_token(); }

  // Sends one file batch (the list and its sources, one per item) and waits
  // for the peer's verdict; batches of one link go one after another. Seq 0
  // takes the next number of `counter`. `row` follows the bytes queued.
  [[nodiscard]] base::Result<void> SendFiles(const proto::FileList& list, const std::vector<std::string>& sources,
                                             uint32_t seq, std::atomic<uint32_t>& counter, const TransferTicket& row,
                                             const SendTiming& timing);
  // The Seq of the batch being sent; empty when none.
  std::optional<uint32_t> SendingSeq() const;

  // FilePipe
  bool QueueFile(proto::Msg m, std::stop_token stop) override;
  bool QueueOut(proto::Msg m) override { return Send(m); }
  std::stop_token LinkDone() const override { return DoneToken(); }
  int64_t MinRTT() const override { return rtt_.Min(); }
  std::shared_ptr<FetchTable> Fetches() override { return fetches_; }

  // Starts the writer, the pinger, the receiver watcher and the file task
  // on `tasks`.
  // False when a task could not start; the link is then closed.
  bool Start(base::TaskGroup& tasks);
  // Reads until the link ends, on the caller's task; marks the link up first.
  void Run();

  // ---- Flags
  // The link is up: its tasks run and its first notices are queued.
  bool Up() const { return up_.load(); }
  // Replaced by a newer link to the same peer (on either side).
  void MarkReplaced() { replaced_.store(true); }
  bool Replaced() const { return replaced_.load(); }
  // The peer replaced this link itself: its remote goes a little later.
  bool PeerReplaced() const { return peer_replaced_.load(); }
  // Ended by a user's disconnect, on either side.
  void MarkPaused() { paused_.store(true); }
  bool Paused() const { return paused_.load(); }
  // A farewell was said: the link is not redialled.
  void MarkBye() { bye_.store(true); }
  bool SaidBye() const { return bye_.load(); }
  // Unix nanoseconds of the peer's last activity notice; 0 when none.
  int64_t PeerActive() const { return peer_active_.load(); }
  void NotePeerActive(int64_t at) { peer_active_.store(at); }
  // Whether the peer shares its clipboard; Swap returns the previous value.
  bool PeerClip() const { return peer_clip_.load(); }
  bool SwapPeerClip(bool on) { return peer_clip_.exchange(on); }

  // ---- File drags (link_drag.cpp)
  // Runs fn under the drag lock with the link's drag records. fn may apply
  // input through the Receiver but must not send or call the drag engine.
  template <class Fn>
  auto WithDrag(Fn&& fn) {
    std::lock_guard lock(drag_mu_);
    return fn(DragSlots{drag_in_, drag_back_});
  }
  // The drag record the reader attached to the batch or offer `seq` when its
  // list began to arrive; taken once (null: none).
  std::shared_ptr<DragState> TakeDragTag(uint32_t seq);
  // One hand-back of a drag at a time: true when this call may start one;
  // EndDragAsk lets the next one start.
  bool StartDragAsk() {
    bool idle = false;
    return drag_asking_.compare_exchange_strong(idle, true);
  }
  void EndDragAsk() { drag_asking_.store(false); }
  // The clock of the link's time limits.
  base::Clock& Clock() const { return timing_.clock ? *timing_.clock : base::RealClock(); }

  // The peer's latest monitor list, and the offer purposes it accepts.
  geom::Desktop Desk() const;
  std::string PeerOffer() const;
  void SetPeerOffer(std::string offer);

 private:
  void readLoop();
  // The file task: takes the incoming file messages in order.
  void fileLoop();
  // A file message for the file task; never waits. The message is moved
  // into the queue when it fits (left as it was when it does not).
  void fileIn(proto::Msg& m);
  // Wakes the file task for what fileIn put in quietly.
  void wakeFiles();
  // A FileOffer piece (file task): a whole, valid list goes to the host.
  void handleOffer(const proto::Msg& m);
  // A TClip chunk (reader task).
  void handleClip(const proto::Msg& m);
  // One fetch worker: serves the queued fetches until the link ends.
  void fetchLoop();
  // The first message of a batch (see link_writer.cpp).
  // `file` tells whether it came from the file queue.
  std::optional<proto::Msg> firstMessage(uint32_t pick, bool* file);
  void writeLoop();
  void pingLoop();
  void watchReceiver();
  // May move a file message's data away.
  void dispatch(proto::Msg& m, int64_t now);
  void handleInput(const proto::Msg& m, int64_t now);
  void handleBye(const proto::Msg& m);
  void handlePong(const proto::Msg& m);
  void startDragIn();
  bool dragInput(const proto::Msg& m);
  // The drag to attach to an incoming batch header or offer. Under drag_mu_.
  std::shared_ptr<DragState> currentDragIn();
  // Notes currentDragIn for `seq` at the first piece of its list (reader).
  void tagDrag(uint32_t seq);
  // The stale rule: gives control and held keys back after silence.
  void checkStale();
  // Nanoseconds since the link began (monotonic).
  int64_t sinceStart() const;

  LinkHost& host_;
  core::Controller& ctrl_;
  const std::shared_ptr<netx::Conn> c_;
  const std::unique_ptr<core::Receiver> recv_;
  const LinkTiming timing_;
  const base::TimePoint start_;

  const std::string id_, name_, shown_, os_, os_name_, version_, ip_, listen_;
  const bool dialer_;
  const bool peer_files_;
  const bool peer_arrange_;
  core::RemoteRef remote_;

  std::shared_ptr<base::Notifier> note_ = std::make_shared<base::Notifier>();
  base::Queue<proto::Msg> out_{kOutQueue, note_};
  base::Queue<proto::Msg> clip_out_{kClipQueue, note_};
  base::Queue<proto::Msg> file_out_{kFileQueue, note_, kFileQueueRoom};

  std::atomic<int64_t> last_recv_{0};
  std::atomic<int64_t> peer_active_{0};
  RoundTrip rtt_;
  std::atomic<bool> peer_clip_{false};
  std::atomic<bool> up_{false};
  std::atomic<bool> replaced_{false};
  std::atomic<bool> peer_replaced_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> bye_{false};

  std::mutex send_mu_;                  // see Locks above
  mutable std::mutex val_mu_;           // a leaf
  geom::Desktop desk_;                  // Guarded by val_mu_.
  std::string peer_offer_;              // Guarded by val_mu_.
  std::mutex drag_mu_;                  // a leaf
  std::shared_ptr<DragState> drag_in_;  // Guarded by drag_mu_.

  // A drag coming back home from the peer (Guarded by drag_mu_).
  std::shared_ptr<DragState> drag_back_;
  // The tags of the latest lists by Seq, oldest first (a few at most).
  std::vector<std::pair<uint32_t, std::shared_ptr<DragState>>> drag_tags_;  // Guarded by drag_mu_.
  std::atomic<bool> drag_asking_{false};
  std::stop_source done_;

  // File batches.
  std::mutex file_mu_;  // held by a send for its whole length
  std::atomic<std::shared_ptr<FileSending>> file_send_;
  base::Queue<proto::Msg> file_in_{kFileInQueue};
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

  // Offers and fetches. fetches_ is set in Start, before the tasks run.
  std::shared_ptr<FetchTable> fetches_;
  base::Queue<uint32_t> fetch_q_{kFetchQueue};
  proto::ClipJoiner offer_join_;  // File task only.
  proto::ClipJoiner clip_join_;   // Reader task only.

  base::ThreadChecker reader_;  // the reader task, once it runs
  bool first_pong_ = true;      // Reader task only.
  KeyCompat compat_;            // Reader task only.
};

using LinkRef = std::shared_ptr<Link>;

// The Controller's view of a link: sends through it while it lives, without
// keeping it alive (the link holds its Remote, which holds this).
class LinkSink final : public core::Sink {
 public:
  explicit LinkSink(std::weak_ptr<Link> l) : l_(std::move(l)) {}
  // core::Sink
  bool Send(const proto::Msg& msg) override;

 private:
  std::weak_ptr<Link> l_;
};

}  // namespace app
