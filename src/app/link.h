// One live connection to a peer: its secured connection, its outgoing
// queues, the Receiver that applies the peer's input here, and its tasks (the
// reader on the handshake task, a batching writer, a pinger with the stale
// check, and a watcher of the peer's control of this computer).
//
// Threads: Send, RTT, close and the atomic fields may be used from any task.
// The reader's handlers run on the reader task only. The fields written by
// Node::runLink before the tasks start are read-only afterwards.
//
// Locks: on the input path the link has only send_mu_, which Send merely
// tries: the writer holds it while it takes messages from the queues and
// writes them, and Send writes a message itself, without the hand-off to the
// writer, only when it gets the lock and `out` is empty, so messages keep
// their order. Lock order: send_mu_, then the connection's. drag_mu_ and
// file_mu_ are leaves kept for the file and drag code. close never blocks and
// never takes the node lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/node.h"
#include "base/clock.h"
#include "base/queue.h"
#include "core/receiver.h"
#include "core/remote.h"
#include "core/sink.h"
#include "geom/desktop.h"
#include "netx/conn.h"
#include "proto/clip_joiner.h"
#include "proto/msg.h"

namespace app {

// Capacities of a link's queues.
inline constexpr size_t kOutQueue = 1024;
inline constexpr size_t kClipQueue = 40;
inline constexpr size_t kFileQueue = 8;
inline constexpr size_t kFileInQueue = 536;
// Most messages in one written batch.
inline constexpr size_t kMaxBatch = 256;

// The state of a drag coming in from the peer (kept by the drag code).
struct DragState {
  base::TimePoint at{};
  bool held = false;
};

// One entry of a link's incoming file queue.
struct FileMsg {
  proto::Msg msg;
  std::shared_ptr<DragState> drag;  // for FileHead and FileOffer: the drag it belongs to
};

// A TMove directly followed by another TMove is dropped: only the last of each
// run of consecutive moves stays. Nothing else is merged or reordered.
void coalesceMoves(std::vector<proto::Msg>& batch);
// A TScreen carrying the monitor list.
proto::Msg screenMsg(const geom::Desktop& desk);
// A TInfo carrying the record.
proto::Msg infoMsg(const proto::Info& info);
// A TBye carrying the reason.
proto::Msg byeMsg(std::string_view reason);

class Link : public std::enable_shared_from_this<Link> {
 public:
  Link(Node& n, std::shared_ptr<netx::Conn> c);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The Sink operation: false when the link is closed or `out` is full.
  // Never waits: when the writer is idle the message is written on the
  // caller's task, else it is queued for the writer.
  bool Send(const proto::Msg& m);
  // The latest round trip in nanoseconds; 0 before the first pong.
  int64_t RTT() const { return rtt_nano.load(); }
  // Closes the link once: done, then the connection. Never blocks.
  void close();
  bool isDone() const { return done_.stop_requested(); }
  std::stop_token doneToken() const { return done_.get_token(); }

  // Queues a farewell; false when it did not fit or the link is done.
  bool queueFarewell(std::string_view reason);

  // ---- Tasks
  void readLoop(std::stop_token ctx);
  void writeLoop();
  void pingLoop();
  void watchReceiver();
  void fileLoop();

  // ---- Reader handlers
  void dispatch(const proto::Msg& m, int64_t now);
  void handleInput(const proto::Msg& m, int64_t now);
  void handleBye(const proto::Msg& m);
  void handlePong(const proto::Msg& m);
  void handleInfo(std::string_view json);
  void handleClip(const proto::Msg& m);
  void handleFile(const proto::Msg& m);
  void handleDisplayOff(bool off);
  void handleWake();
  void handleKeepOn();
  void handleShutdown();
  void handleArrange(const std::vector<geom::MonitorMove>& moves);
  void handleDragAsk();
  void handleDragGive(const std::string& what);
  void startDragIn();
  bool dragInput(const proto::Msg& m);
  std::shared_ptr<DragState> currentDragIn();
  std::vector<proto::Msg> keyCompat(const proto::Msg& m);
  // The stale rule: gives control and held keys back after silence.
  void checkStale();

  // Nanoseconds since the link began (monotonic).
  int64_t sinceStart() const;

  // The peer's latest monitor list, and the offer purposes it accepts.
  geom::Desktop desk() const;
  void setDesk(geom::Desktop d);
  std::string peerOffer() const;
  void setPeerOffer(std::string offer);

  Node& n;
  const std::shared_ptr<netx::Conn> c;

  // Written by Node::runLink before the tasks start.
  std::string id, name, os, osName, version, ip, listen;
  std::string shown;  // the name with control characters removed, for the console and the log
  bool dialer = false;
  bool peerFiles = false;
  bool peerArrange = false;
  core::RemoteRef remote;
  std::unique_ptr<core::Receiver> recv;
  base::TimePoint start{};

  std::shared_ptr<base::Notifier> note = std::make_shared<base::Notifier>();
  base::Queue<proto::Msg> out{kOutQueue, note};
  base::Queue<proto::Msg> clipOut{kClipQueue, note};
  base::Queue<proto::Msg> fileOut{kFileQueue, note};
  base::Queue<FileMsg> fileIn{kFileInQueue};
  base::Queue<bool> fileDone{0};  // closed by the file task when it ends

  std::atomic<int64_t> lastRecv{0};
  std::atomic<int64_t> peerActive{0};
  std::atomic<int64_t> rtt_nano{0};
  std::atomic<int64_t> min_rtt{0};
  std::atomic<bool> peerClip{false};
  // The link is up: its tasks run and its first notices are queued.
  std::atomic<bool> up{false};
  std::atomic<bool> replaced{false};
  std::atomic<bool> peerReplaced{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> bye{false};

  // Reader-task state of the clipboard and file code.
  proto::ClipJoiner clipJoin;
  proto::ClipJoiner offerJoin;
  std::mutex drag_mu_;
  std::shared_ptr<DragState> dragIn;    // Guarded by drag_mu_.
  std::shared_ptr<DragState> dragBack;  // Guarded by drag_mu_.
  std::atomic<bool> dragAsking{false};

 private:
  std::mutex send_mu_;         // see Locks above
  mutable std::mutex val_mu_;  // a leaf
  geom::Desktop desk_;         // Guarded by val_mu_.
  std::string peer_offer_;     // Guarded by val_mu_.
  std::stop_source done_;
  bool first_pong_ = true;  // reader task only
};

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
