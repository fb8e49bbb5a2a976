// File batches between this node and its peers: sending a batch (or only
// offering it when it is large and the peer takes offers), serving the
// fetches of what was offered, fetching an offered batch into destinations
// known before it arrives, and the transfer rows the page lists.
//
// Owns the transfer rows, the table of this node's offers and the number of
// the last batch it sent. The node hands in the link table, the staging
// area and its task group, all of which outlive it.
//
// Threads: every method may be called from any task; the sends block for
// the transfer and must not run on a link's reader task. Locks: the
// transfer rows and the offer table each have their own leaf lock; no lock
// of this component is held while a link is written.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/batches/gate.h"
#include "app/files/fetches.h"
#include "app/files/offers.h"
#include "app/files/placing.h"
#include "app/files/staging.h"
#include "app/files/transfers.h"
#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/error.h"
#include "base/task.h"
#include "desktop/operations.h"
#include "proto/records.h"

namespace app::batches {

class FileBatches {
 public:
  // `o` is the node's options (read only), `progress` where the desktop
  // shows files being received; every reference must outlive this component.
  FileBatches(const settings::Options& o, desktop::FileProgressView& progress, link::LinkTable& links,
              const files::Staging& stage, base::TaskGroup& tasks);
  FileBatches(const FileBatches&) = delete;
  FileBatches& operator=(const FileBatches&) = delete;

  // Closes the gate of the on-demand sets this component made: their reads
  // then fail as they would without a link. Called first when the node goes.
  void Close() { gate_->Close(); }

  // Sends the files and folders at `paths` to the linked peer as one batch
  // for `purpose` ("save", "clip" or "drag"); blocks until the peer's
  // verdict. Errors are translated texts for the user.
  [[nodiscard]] base::Result<void> SendFiles(const std::string& peer_id, const std::vector<std::string>& paths,
                                             std::string_view purpose);
  // Sends the files to the peer at once, or only offers them when the batch
  // is large and the peer takes offers for `purpose`. Blocks for a send.
  [[nodiscard]] base::Result<void> OfferOrSend(const std::string& peer_id, const std::vector<std::string>& paths,
                                               std::string_view purpose);
  // The same on this very link of the peer: a link replaced meanwhile
  // fails the send rather than hand it to its successor.
  [[nodiscard]] base::Result<void> OfferOrSend(const link::LinkRef& l, const std::vector<std::string>& paths,
                                               std::string_view purpose);
  // Forgets every clipboard offer and tells each linked peer.
  void WithdrawClipOffers();
  // The peer asks for the batch offered under `seq`: sent under that Seq,
  // or refused. Blocks for the send (a fetch worker of the link).
  void ServeFetch(const link::LinkRef& l, uint32_t seq);
  size_t OfferCount() const { return offers_.Size(); }

  // Fetches the batch `l`'s peer offered under `seq` and moves each
  // top-level entry onto its destination (one per entry of TopsOf(list), in
  // order; an empty path: none), where the caller may have made
  // placeholders. On failure the placeholders this node made and that are
  // still empty go. `finish` runs once, on a task of its own, with the
  // staged top-level paths and the first error.
  void ReceiveInto(const link::LinkRef& l, uint32_t seq, const proto::FileList& list,
                   std::vector<files::Placeholder> dests, files::FetchReq::Done finish);

  // The batches being sent or received, oldest first (the page's "transfers").
  std::vector<files::UiTransfer> TransferList() const { return transfers_.List(); }
  files::Transfers& Rows() { return transfers_; }
  const files::Staging& Stage() const { return stage_; }
  link::LinkTable& Links() { return links_; }
  // Starts `fn` on the node's task group; a failed start is a debug line.
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn);
  // This component while it lives, for the on-demand sets it makes.
  const std::shared_ptr<Gate<FileBatches>>& Self() const { return gate_; }

 private:
  base::Result<void> sendFiles(const link::LinkRef& l, const std::vector<std::string>& paths, std::string_view purpose);
  base::Result<void> sendList(const link::LinkRef& l, const proto::FileList& list, uint32_t seq,
                              const std::vector<std::string>& sources);

  const settings::Options& o_;
  desktop::FileProgressView& progress_;
  link::LinkTable& links_;
  const files::Staging& stage_;
  base::TaskGroup& tasks_;
  files::Transfers transfers_;  // its own leaf lock
  files::OfferTable offers_;    // its own leaf lock
  std::atomic<uint32_t> file_seq_{0};
  const std::shared_ptr<Gate<FileBatches>> gate_ = std::make_shared<Gate<FileBatches>>(this);
};

}  // namespace app::batches
