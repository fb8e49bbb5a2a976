// Receiving file batches on one link: joining and checking the list,
// staging the files as their contents arrive, acknowledging them, and
// handing the finished batch on (into Downloads for "save"; to the hooks of
// the clipboard and drag code for "clip" and "drag").
//
// Threads: Handle, Overrun and Drop run on the link's file task only; a
// finished batch is placed on a task of its own, which then owns its
// staging folder and its transfer row.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/files/sender.h"
#include "app/files/staging.h"
#include "app/files/transfers.h"
#include "base/clock.h"
#include "proto/msg.h"

namespace app::files {

// What receiving needs of the node.
class FileHost {
 public:
  virtual ~FileHost() = default;
  virtual Transfers& Rows() = 0;
  virtual const Staging& Stage() = 0;
  // The node has a clipboard and clipboard sharing is on.
  virtual bool ClipOn() = 0;
  // Starts `fn` on a task of the node; false when it could not start.
  virtual bool Spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;
  // The files of a "clip" batch, for the clipboard (filled by the clipboard
  // code; by default the staged files stay where they are).
  virtual void ReceiveClipFiles(const std::string& peer, const std::vector<std::filesystem::path>& tops,
                                const std::string& name) {
    (void)peer, (void)tops, (void)name;
  }
  // The files of a "drag" batch `seq` that arrived on `pipe` (null when the
  // link has gone), for a drop at the pointer (filled by the drag code).
  virtual void DragArrived(FilePipe* pipe, uint32_t seq, const std::string& peer,
                           const std::vector<std::filesystem::path>& tops, const std::string& name) {
    (void)pipe, (void)seq, (void)peer, (void)tops, (void)name;
  }
};

class BatchReceiver {
 public:
  // `pipe` is the link the batches arrive on; the receiver keeps only a weak
  // reference for its placement tasks. `peer` is the peer's name, `shown`
  // the same without control characters.
  BatchReceiver(std::weak_ptr<FilePipe> pipe, FilePipe& link, FileHost& host, std::string peer, std::string shown);
  ~BatchReceiver();
  BatchReceiver(const BatchReceiver&) = delete;
  BatchReceiver& operator=(const BatchReceiver&) = delete;

  // One message of the incoming file queue. `more` says that further
  // messages already wait there: an ack that is due may then wait for them
  // (up to kFileAckMost bytes), so a task that takes several pieces per
  // wake-up sends one ack for them instead of one each. The last message of
  // a run must come with `more` false.
  void Handle(const proto::Msg& m, bool more = false);
  // Sends an ack that was held back for pieces that no longer come (the
  // run of messages ended with one that is not the batch's).
  void Settle() { ackRecv(false); }
  // The link's reader had no room for a message of this Seq and dropped it:
  // the batch fails, since its contents can no longer be whole.
  void Overrun(uint32_t seq);
  // The link ended: the batch being received goes, without an answer.
  void Drop();

  // The current receive's Seq, for tests and the log.
  std::optional<uint32_t> Current() const;

 private:
  struct Receiving;

  void handle(const proto::Msg& m, bool more);
  void startRecv(const std::string& json);
  void nextRecv();
  void writeRecv(const std::string& data, bool more);
  // Queues an ack of what was written when one is due.
  void ackRecv(bool more);
  void finishRecv();
  void failRecv(std::string_view reason);
  void failRecvMsg(const std::string& wire, const std::string& local);
  void abortRecvMsg(const std::string& wire, const std::string& local);
  void dropRecv();
  void cleanRecv(Receiving& r);
  void endedRecv(uint32_t seq);
  void unknownRecv(uint32_t seq);
  void answer(uint8_t kind, uint32_t seq, std::string data = {});

  // Ends the fetch a failed or dropped receive belonged to.
  void endFetch(Receiving& r, const std::string& reason);

  std::weak_ptr<FilePipe> pipe_;
  FilePipe& link_;
  FileHost& host_;
  const std::string peer_, shown_;
  std::shared_ptr<Receiving> cur_;
  bool unknown_seen_ = false;
  uint32_t unknown_seq_ = 0;
};

}  // namespace app::files
