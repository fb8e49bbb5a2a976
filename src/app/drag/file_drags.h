// Files dragged over a screen edge: sending them along with the pointer,
// taking them in as a drag at the pointer here (or into Downloads when no
// drop can happen), and handing a drag back to the computer that controls.
//
// Owns the drag switch and the set of drags being sent. The drag records of
// each link live in the link (its drag lock); the node hands in its options,
// the Controller, the link table, the file batches, the staging area, the
// user's "allow remote control" switch and `caps`, the
// notice of what this node can do, sent to every peer once a drop becomes
// possible.
//
// Threads: every method may be called from any task; Arrived and
// OfferArrived come from a link's file task, Ask and Give from its reader
// task, and they never wait. The drag engine's press steps run on its own
// thread, its end steps on tasks of the node. Lock order: send_mu_ is a
// leaf; a link's drag lock is never held while a message is sent, the drag
// engine is called or a lock of this component is taken.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/batches/file_batches.h"
#include "app/batches/gate.h"
#include "app/files/staging.h"
#include "app/link/link.h"
#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/task.h"
#include "core/controller.h"
#include "desktop/operations.h"
#include "proto/records.h"

namespace app::drag {

class FileDrags {
 public:
  // Every reference must outlive this component. `on` is the stored switch;
  // the desktop gives the drag engine and the pointer's position.
  FileDrags(const settings::Options& o, desktop::DragAccess& drag, desktop::PointerSource& pointer,
            core::Controller& ctrl, link::LinkTable& links, batches::FileBatches& batches, const files::Staging& stage,
            const std::atomic<bool>& allow_remote, std::function<proto::Info()> caps, bool on);
  FileDrags(const FileDrags&) = delete;
  FileDrags& operator=(const FileDrags&) = delete;

  // Closes the gate of the drag engine's callbacks: one that comes later
  // does nothing. Called first when the node goes.
  void Close() { gate_->Close(); }
  // Starts the wait for the drag engine to become able to drop, when it
  // cannot yet (its peers are told once it can).
  void Start();

  // ---- The switch
  // Drags on or off for this run (the caller stores the setting); the
  // Controller's probe follows, and every linked peer is told what this
  // node can do now.
  void SetOn(bool on);
  // The user lets files be dragged and there is a drag engine.
  bool On() const { return drag_.Dragger() && on_.load(); }
  // Files dragged in can be dropped here.
  bool Receives() const;
  // Files can be dragged out of this computer.
  bool SendsOut() const { return On(); }
  // Peers may offer dragged files instead of sending them.
  bool TakesOffers() const;
  // Gives the Controller the drag probe when drags are on.
  void Apply();

  // ---- Sending
  // Sends files dragged over the edge to the peer: a batch, or an offer
  // when they are large and the peer takes drag offers. One send per peer
  // and paths at a time: a repeat while one runs is dropped. Blocks for the
  // send; failures are debug lines.
  void Send(const std::string& peer_id, const std::vector<std::string>& paths);

  // ---- What a link reports
  // A drag batch `seq` has been staged whole (on `pipe`; null when the link
  // has gone); `peer` is the peer's name without control characters.
  void Arrived(files::FilePipe* pipe, uint32_t seq, const std::string& peer,
               const std::vector<std::filesystem::path>& tops, const std::string& name);
  // A whole offer with purpose "drag" (the link's file task).
  void OfferArrived(link::Link& l, uint32_t seq, const proto::FileList& list);
  // The peer asks this computer to hand its drag back, or hands one back.
  void Ask(link::Link& l);
  void Give(link::Link& l, const std::string& value);
  // The peer's left-button press is about to be injected here, or its
  // pointer left while a drag it carried in is held here.
  void Press();
  void Leave();
  // The link has ended: its drags end with it.
  void LinkEnded(link::Link& l);

 private:
  void homeArrived(link::Link& l, const std::shared_ptr<link::DragState>& tag,
                   const std::vector<std::filesystem::path>& tops, const std::string& name);
  // Moves the staged files of a drag that was not dropped into Downloads.
  void fallback(const std::string& peer, const std::vector<std::filesystem::path>& tops, const std::string& name,
                std::string_view reason);
  void handBack(std::stop_token st, link::Link& l);
  // The paths of the local drag, looked for at the pointer for 500 ms.
  std::vector<std::string> probeFiles(std::stop_token st, core::DragProbe& probe);
  // A local drag of `paths` while the left button is held after a drag came
  // home; `fallback` (may be empty) runs when nothing was copied.
  void beginHome(const std::vector<std::string>& paths, std::function<void()> fallback);
  settings::Dragger::DragPress incomingPress(const link::LinkRef& l, const std::shared_ptr<link::DragState>& tag);
  settings::Dragger::DragPress homePress();
  void watchReady(std::stop_token ctx);
  bool spawn(std::string name, std::function<void(std::stop_token)> fn) {
    return batches_.Spawn(std::move(name), std::move(fn));
  }

  const settings::Options& o_;
  desktop::DragAccess& drag_;
  desktop::PointerSource& pointer_;
  core::Controller& ctrl_;
  link::LinkTable& links_;
  batches::FileBatches& batches_;
  const files::Staging& stage_;
  const std::atomic<bool>& allow_remote_;
  const std::function<proto::Info()> caps_;
  std::atomic<bool> on_;
  std::mutex send_mu_;             // a leaf
  std::set<std::string> sending_;  // Guarded by send_mu_. By peer id and paths.
  const std::shared_ptr<batches::Gate<FileDrags>> gate_ = std::make_shared<batches::Gate<FileDrags>>(this);
};

}  // namespace app::drag
