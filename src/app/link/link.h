// One live connection to a peer, built from the peer's introduction: its
// secured connection, its outgoing queues, the Receiver that applies the
// peer's input here, and its tasks (the reader on the task that made the
// handshake, a batching writer, a pinger with the stale check, and a watcher
// of the peer's control of this computer). The peer's introduction, file
// batches and drags are parts of their own: Peer(), Files(), Drags(); the
// flags of its life come from LinkFlags.
//
// Threads: Send, RTT, Close, the accessors and the flags may be used from any
// task. The reader's handlers run on the reader task only. SetRemote is
// called once, before Start.
//
// Locks: on the input path the link has only send_mu_, which Send merely
// tries: the writer holds it while it takes messages from the queues and
// writes them, and Send writes a message itself, without the hand-off to the
// writer, only when it gets the lock and `out_` is empty, so messages keep
// their order. Lock order: the files' file_mu_, then send_mu_, then the
// connection's. The drags' lock comes before the Receiver's; the peer's is a
// leaf. Close never blocks and never takes another lock of the node.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/link/key_compat.h"
#include "app/link/link_drag.h"
#include "app/link/link_files.h"
#include "app/link/link_flags.h"
#include "app/link/link_host.h"
#include "app/link/link_messages.h"
#include "app/link/link_peer.h"
#include "app/link/link_queues.h"
#include "app/link/link_sink.h"
#include "app/link/link_timing.h"
#include "base/queue.h"
#include "base/task.h"
#include "base/thread_checker.h"
#include "core/controller.h"
#include "core/receiver.h"
#include "core/remote.h"
#include "netx/conn.h"
#include "proto/clip_joiner.h"
#include "proto/held_bytes.h"
#include "proto/msg.h"

namespace app::link {

// The most the peer's unfinished chunked messages may hold on one link: one
// file list of the largest size and one clipboard text at once. A message
// that would pass it is refused, as one past its own limit is.
inline constexpr size_t kMaxHeldPerLink = static_cast<size_t>(proto::kMaxFileList + proto::kMaxClipText);
// The same for every link of the node together.
inline constexpr size_t kMaxHeldInAll = 4 * kMaxHeldPerLink;

class Link final : public std::enable_shared_from_this<Link>, public LinkFlags {
 public:
  struct Parts {
    LinkHost* host = nullptr;          // must outlive the link's tasks
    core::Controller* ctrl = nullptr;  // must outlive the link's tasks
    std::shared_ptr<netx::Conn> conn;  // the finished handshake
    std::unique_ptr<core::Receiver> recv;
    LinkTiming timing;
    bool dialer = false;    // this node dialled
    int settings_port = 0;  // the peer's listening port when its introduction has none
    // What the unfinished chunked messages of every link may hold together
    // (the link table's); null for no bound beyond the link's own.
    proto::HeldBytes* held_in_all = nullptr;
  };
  Link(const proto::Intro& peer, Parts parts);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // ---- The parts
  // The peer as it introduced itself; ID and Shown are its most used names.
  const LinkPeer& Peer() const { return peer_; }
  LinkPeer& Peer() { return peer_; }
  const std::string& ID() const { return peer_.ID(); }
  const std::string& Shown() const { return peer_.Shown(); }
  LinkFiles& Files() { return files_; }
  LinkDrags& Drags() { return drags_; }
  // The peer as the Controller knows it; set once, before Start.
  void SetRemote(core::RemoteRef r);
  const core::RemoteRef& Remote() const { return remote_; }
  core::Receiver& Recv() { return *recv_; }
  netx::Conn& Conn() { return *c_; }

  // ---- Sending
  // The Sink operation: false when the link is closed or `out` is full.
  // Never waits: when the writer is idle the message is written on the
  // caller's task, else it is queued for the writer. A message that meets a
  // connection the peer closed is lost with it and answers true: the link
  // ends on what the peer said last, and that end is what is reported (a
  // link the peer replaced hands control to its successor).
  bool Send(const proto::Msg& m);
  // Queue a clipboard or file message behind the input, waiting for room;
  // false when `stop` fired first.
  bool SendClip(proto::Msg m, std::stop_token stop) { return clip_out_.Send(std::move(m), stop); }
  bool SendFile(proto::Msg m, std::stop_token stop) { return file_out_.Send(std::move(m), stop); }
  // Queues every chunk of one clipboard text, or none: kBusy when the
  // clipboard queue lacks room for all of them. Never waits.
  enum class ClipSend { kSent, kClosed, kBusy };
  ClipSend SendClipText(const std::vector<proto::Msg>& chunks);
  // Nothing is waiting in the input queue for the writer.
  bool OutputEmpty() const { return out_.Len() == 0; }
  // Queues a farewell; false when it did not fit or the link is done.
  bool QueueFarewell(std::string_view reason);
  // Messages waiting in the input queue for the writer.
  size_t OutputQueued() const { return out_.Len(); }
  // The bytes of the peer's unfinished chunked messages this link holds.
  const proto::HeldBytes& Held() const { return held_; }
  // The latest and the least round trip in nanoseconds; 0 before a pong.
  int64_t RTT() const { return rtt_.Last(); }
  int64_t MinRTT() const { return rtt_.Min(); }

  // ---- Life
  // Starts the writer, the pinger, the receiver watcher and the file tasks
  // on `tasks`. False when a task could not start; the link is then closed.
  bool Start(base::TaskGroup& tasks);
  // Reads until the link ends, on the caller's task; marks the link up first.
  void Run();
  // Closes the link once: done, then the connection. Never blocks.
  void Close();
  bool IsDone() const { return done_.stop_requested(); }
  std::stop_token DoneToken() const { return done_.get_token(); }

 private:
  // The reader (link_reader.cpp); dispatch may move a file's data away.
  void readLoop();
  void dispatch(proto::Msg& m, int64_t now);
  void handleInput(const proto::Msg& m, int64_t now);
  void handleScreen(const proto::Msg& m);
  void handleClip(const proto::Msg& m);
  void handleBye(const proto::Msg& m);
  void handlePong(const proto::Msg& m);
  void handlePing(const proto::Msg& m);
  // How send ended: written at once, queued for the writer, lost with a
  // connection the peer closed (the reader then ends the link), or refused
  // (the link is done or `out` is full).
  enum class Sent { kWritten, kQueued, kLost, kRefused };
  Sent send(const proto::Msg& m);
  // The writer (link_writer.cpp): the first message of a batch; `file`
  // tells whether it came from the file queue.
  std::optional<proto::Msg> firstMessage(uint32_t pick, bool* file);
  void writeLoop();
  void pingLoop();
  // The pinger's check of the input queue, once per tick: true when it has
  // been full at every tick for stale_after, and the link is to be dropped.
  bool stuck(base::TimePoint now);
  void watchReceiver();
  // The stale rule: gives control and held keys back after silence.
  void checkStale();
  // Ends the link after a failed write, or answers true when the reader is
  // left to end it (see link.cpp).
  bool writeFailed(const base::Error& e);
  // Nanoseconds since the link began (monotonic).
  int64_t sinceStart() const;

  LinkHost& host_;
  core::Controller& ctrl_;
  const std::shared_ptr<netx::Conn> c_;
  const std::unique_ptr<core::Receiver> recv_;
  const LinkTiming timing_;
  const base::TimePoint start_;
  LinkPeer peer_;
  core::RemoteRef remote_;

  std::shared_ptr<base::Notifier> note_ = std::make_shared<base::Notifier>();
  base::Queue<proto::Msg> out_{kOutQueue, note_};
  base::Queue<proto::Msg> clip_out_{kClipQueue, note_};
  base::Queue<proto::Msg> file_out_{kFileQueue, note_, kFileQueueRoom};
  std::mutex send_mu_;  // see Locks above

  std::atomic<int64_t> last_recv_{0};
  // Start was called: the reader runs next, and ends the link.
  std::atomic<bool> started_{false};
  // The peer closed the connection and the reader is left to end the link:
  // every message from then on is lost with it (see writeFailed).
  std::atomic<bool> peer_closed_{false};
  // A pong may be waiting in `out`: the reader answers no further ping until
  // the writer has taken it, so a peer that sends pings but reads nothing
  // gets one pong, not a queue full of them.
  std::atomic<bool> pong_queued_{false};
  std::optional<base::TimePoint> full_since_;  // Pinger task only. `out` full at every tick since.
  RoundTrip rtt_;
  std::stop_source done_;

  base::ThreadChecker reader_;  // the reader task, once it runs
  // The peer's unfinished chunked messages: the clipboard's here, the file
  // lists' in the file part. At most kMaxHeldPerLink, and within the
  // node's bound.
  proto::HeldBytes held_;
  proto::ClipJoiner clip_join_{&held_};  // Reader task only.
  KeyCompat compat_;                     // Reader task only.
  LinkFiles files_;                      // after held_: its offers take from it
  LinkDrags drags_;
};

using LinkRef = std::shared_ptr<Link>;
}  // namespace app::link
