// Clipboard sharing: copied text goes to every peer that shares its
// clipboard, copied files follow the pointer to a peer (sent, or offered
// when they are large), and what peers copy comes onto this computer's
// clipboard, including a peer's offer of files held here until they are
// pasted (as virtual files when the platform shows them).
//
// Owns the clipboard task (none without a clipboard), the sharing switch,
// the Seq of the last text sent and the peer's clipboard offer held here.
// The node hands in its options, the link table, the file batches, its task
// group and `caps`, the notice of what this node can do that a change of the
// switch sends to every peer.
//
// Threads: every method may be called from any task; ClipTask::Run is the
// clipboard task's. Lock order: offer_mu_ is a leaf, never held while a
// link is written, the clipboard task is asked or an offer's set is
// released.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/batches/file_batches.h"
#include "app/clip/clip_task.h"
#include "app/link/link.h"
#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "proto/records.h"

namespace app::clip {

class ClipSharing {
 public:
  // Every reference must outlive this component. `share` is the stored
  // switch at start; `desk` gives the system clipboard and the virtual files
  // put on it.
  ClipSharing(const settings::Options& o, std::shared_ptr<desktop::ClipboardAccess> desk, link::LinkTable& links,
              batches::FileBatches& batches, base::TaskGroup& tasks, std::function<proto::Info()> caps, bool share);
  ClipSharing(const ClipSharing&) = delete;
  ClipSharing& operator=(const ClipSharing&) = delete;

  // Starts the clipboard task on the node's task group (nothing without a
  // clipboard).
  void Start();

  // ---- The switch
  // Clipboard sharing on or off: stored, then told to every peer.
  void SetShare(bool on);
  bool ShareOn() const { return share_.load(); }
  // This computer has a clipboard and sharing is on.
  bool On() const;
  // This computer has a clipboard to share.
  bool HasClipboard() const { return desk_->Clipboard() != nullptr; }
  // Peers may offer clipboard files instead of sending them.
  bool TakesOffers() const;

  // ---- Text and files between the clipboards
  // Text a peer copied, for this computer's clipboard; never waits.
  void ReceiveText(const std::string& peer, const std::string& text);
  // Files a peer sent for the clipboard; waits at most Timing::clip_room
  // for room.
  void ReceiveFiles(const std::string& peer, const std::vector<std::string>& paths, const std::string& name);
  // A "clip" batch the peer pushed has been staged: it is newer than any
  // offer still held, and goes onto the clipboard.
  void PushedFiles(const std::string& peer, const std::vector<std::filesystem::path>& tops, const std::string& name);
  // Some live peer shares its clipboard, or a peer's link is being handed
  // over to one yet to come.
  bool AnyPeer();
  // Queues one text on every peer that shares its clipboard; answers the
  // number of peers that took it. `to` gets, for each peer, the link that
  // took it, or the one it was meant for when that was replaced (its
  // successor takes the text). Called by the clipboard task only.
  int SendText(const std::string& text, std::map<std::string, TextTo>& to);
  // The pointer went to this peer, or it stopped controlling this computer:
  // the files copied here are handed to it.
  void Flush(const std::string& peer_id);
  // A new link of this peer took control over from the one it replaced:
  // the copied files go on it too, unless they already did, as the old
  // link may have lost them.
  void TookOver(const std::string& peer_id);
  // A link came up (its tasks run): a text copied here that went on a link
  // it replaced goes again on it.
  void LinkUp();
  // The Seq of the last clipboard text this node sent (0: none yet).
  uint32_t LastSeq() const { return seq_.load(); }

  // ---- The peer's offer held here
  // A whole offer from the peer (its link's file task): one of purpose
  // "clip" becomes the pending offer.
  void OnOffer(link::Link& l, uint32_t seq, proto::FileList list);
  // The peer's clipboard offer this computer holds (none: null). Setting one
  // makes it the pending offer and releases the previous offer's set.
  void SetOffer(std::shared_ptr<ClipOffer> offer);
  // Empties the slot only while it still holds `offer` (a replaced offer is
  // never cleared by a late caller); releases its set then.
  void ClearOffer(const std::shared_ptr<ClipOffer>& offer);
  // The peer `peer_id` withdrew its offer of `seq`: forgotten when it is the
  // pending one, and its virtual files taken off the clipboard.
  void DropOffer(const std::string& peer_id, uint32_t seq);
  std::shared_ptr<ClipOffer> OfferNow() const;
  // Asks the clipboard task, from a task of its own, to put the offer's
  // virtual files on the clipboard (waiting at most Timing::clip_room).
  void PlaceVirtual(const std::shared_ptr<ClipOffer>& offer);
  // Fetches the offer's files and puts them on the clipboard when they have
  // arrived; returns once the fetch is asked. Fails without a live link to
  // the offering peer and for a total above kMaxClipFiles (both told here).
  [[nodiscard]] base::Result<void> FetchNow(const std::shared_ptr<ClipOffer>& offer);

  // ---- What the clipboard task and the paste use
  link::LinkTable& Links() { return links_; }
  batches::FileBatches& Batches() { return batches_; }
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn) { return batches_.Spawn(name, std::move(fn)); }
  // The node's clock now.
  base::TimePoint Now() const;

 private:
  // The peer's link ended as handed over to one yet to come, which is
  // still awaited.
  bool handingOver(const link::EndedLink& e) const;
  // A held offer is let go: its files leave where they were shown, and its
  // set is released.
  void withdraw(const ClipOffer& offer);

  const settings::Options& o_;
  const std::shared_ptr<desktop::ClipboardAccess> desk_;
  link::LinkTable& links_;
  batches::FileBatches& batches_;
  base::TaskGroup& tasks_;
  const std::function<proto::Info()> caps_;
  std::atomic<bool> share_;
  std::atomic<uint32_t> seq_{0};
  std::unique_ptr<ClipTask> task_;    // null without a clipboard
  mutable std::mutex offer_mu_;       // a leaf
  std::shared_ptr<ClipOffer> offer_;  // Guarded by offer_mu_.
};

}  // namespace app::clip
