// Sending one file batch to a peer: the list, then the contents under a
// window that follows the peer's acknowledgements, then the end and the
// peer's verdict.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/files/fetches.h"
#include "app/files/transfers.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "proto/held_bytes.h"
#include "proto/msg.h"
#include "proto/records.h"

namespace app::files {

// What a batch needs of the link it travels on. Implemented by the link.
class FilePipe {
 public:
  virtual ~FilePipe() = default;
  // Queues a message on the file queue, waiting for room; false when `stop`
  // fired or the link ended first.
  virtual bool QueueFile(proto::Msg m, std::stop_token stop) = 0;
  // Queues a message on the output queue without waiting; false when it is
  // full or the link has ended.
  virtual bool QueueOut(proto::Msg m) = 0;
  // Fires when the link ends.
  virtual std::stop_token LinkDone() const = 0;
  // The smallest round trip in nanoseconds; 0 before the first pong.
  virtual int64_t MinRTT() const = 0;
  // The fetches this link asked its peer for; null when it asks for none.
  virtual std::shared_ptr<FetchTable> Fetches() { return nullptr; }
  // What the peer's unfinished file lists may hold on this link; null for
  // no bound beyond a list's own.
  virtual proto::HeldBytes* Held() { return nullptr; }
  // An empty buffer for the next piece of contents: one that held an
  // earlier piece until the link sent it, or a new one.
  virtual std::string PieceBuffer() { return {}; }
};

// The send window: the bytes that may be queued beyond the acknowledged
// count, sized to the measured rate times (smallest round trip + 5 ms),
// between 256 KiB and 16 MiB. Owned by one send.
class SendWindow {
 public:
  SendWindow(std::function<int64_t()> min_rtt, base::Clock& clock) : min_rtt_(std::move(min_rtt)), clock_(clock) {}
  // One acknowledged count. A sample is taken at most every 100 ms, so a
  // burst of acks does not swing the window.
  void Acked(int64_t n);
  int64_t Cached() const { return cached_; }
  int64_t Peak() const { return peak_; }
  double Rate() const { return rate_; }

 private:
  std::function<int64_t()> min_rtt_;
  base::Clock& clock_;
  std::optional<base::TimePoint> t0_;
  int64_t b0_ = 0;
  double rate_ = 0;
  int64_t cached_ = 256 << 10;
  int64_t peak_ = 0;
};

// The running send of a link, published for the link's read task, which
// hands it the peer's acks and verdict without ever waiting.
class FileSending {
 public:
  explicit FileSending(uint32_t seq) : seq_(seq) {}
  uint32_t Seq() const { return seq_; }

  // Read task: a FileAck, FileDone or FileFail of this Seq. Never blocks.
  void Handle(const proto::Msg& m);
  // Ends every wait of the sender (the link ended). Any thread.
  void Halt();

  // Sender: the latest acknowledged count not yet taken.
  std::optional<int64_t> TakeAck();
  // Sender: the verdict, once one came: no error for FileDone.
  std::optional<std::optional<base::Error>> Verdict();
  // Fires at a verdict or at Halt.
  std::stop_token Halted() const { return halt_.get_token(); }
  // Moves at every ack, verdict and Halt.
  base::Notifier& Note() { return *note_; }

 private:
  const uint32_t seq_;
  std::mutex mu_;                                      // a leaf
  std::optional<int64_t> ack_;                         // Guarded by mu_.
  std::optional<std::optional<base::Error>> verdict_;  // Guarded by mu_.
  std::stop_source halt_;
  std::shared_ptr<base::Notifier> note_ = std::make_shared<base::Notifier>();
};

struct SendTiming {
  base::Duration stall = std::chrono::seconds(30);  // no new ack this long with a full window
  // The wait for the verdict after the end; empty: DoneWait of the total.
  std::function<base::Duration(int64_t total)> done_wait;
  base::Clock* clock = nullptr;  // the window's clock; null: the real one
};

// Sends one batch whose list is already written as `json` (at most
// kMaxFileList bytes) under `active`'s Seq: the header pieces, the contents of
// the files among `sources` (one per item; empty for folders), the end, and
// waits for the verdict. The contents are cut into pieces of up to 32768
// bytes that may run from one file into the next, so a batch of many small
// files takes as few messages as a large one. `row` follows the bytes
// queued and gets the largest window. Blocks the caller; the caller holds
// the link's send lock.
[[nodiscard]] base::Result<void> SendBatch(FilePipe& pipe, FileSending& active, const proto::FileList& list,
                                           const std::string& json, const std::vector<std::string>& sources,
                                           const TransferTicket& row, const SendTiming& timing);

// A TFile message of this kind.
proto::Msg FileMsg(uint8_t kind, uint32_t seq, std::string data = {}, bool last = false);

}  // namespace app::files
