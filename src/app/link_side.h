// What the node's links report, handed straight to the component that
// answers it: clipboard text, offers and pushed clipboard files to
// clipboard sharing, drags to the file drags, a peer's paste chord to the
// paste interception, fetches and transfer rows to the file batches. The
// notices and the few questions about this computer go to what the node
// wiring handed in.
//
// Threads: the links' reader, file and fetch tasks call it (see LinkHost
// and FileHost). It holds no state or lock of its own; every call keeps the
// locking rules of the component it reaches.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "app/batches/file_batches.h"
#include "app/clip/clip_sharing.h"
#include "app/clip/paste.h"
#include "app/drag/file_drags.h"
#include "app/files/receiver.h"
#include "app/link/link.h"
#include "app/link/link_host.h"
#include "app/settings/node_options.h"
#include "app/settings/node_settings.h"
#include "desktop/operations.h"

namespace app {

class LinkSide final : public link::LinkHost, public files::FileHost {
 public:
  // What the node itself answers for a link.
  struct NodeCalls {
    // A notice record from the peer (applied by the node).
    std::function<void(link::Link&, const proto::Info&)> info;
  };
  // Every reference must outlive the links. The desktop names the window in
  // front and opens the task manager for a peer.
  LinkSide(const settings::Options& o, desktop::FrontWindow& front, desktop::TaskManager& task_manager,
           const std::atomic<bool>& allow_remote, settings::NodeSettings& settings, clip::ClipSharing& clip,
           clip::PasteInterception& paste, drag::FileDrags& drags, batches::FileBatches& batches, NodeCalls node);

  // LinkHost
  bool AcceptsInput() override { return allow_remote_.load(); }
  void OnInfo(link::Link& l, const proto::Info& info) override { node_.info(l, info); }
  void OnPause(link::Link& l) override { settings_.SetPaused(l.ID(), true); }
  void OnDragPress() override { drags_.Press(); }
  void OnDragLeave() override { drags_.Leave(); }
  std::string LocalOS() override { return o_.OS; }
  std::string FrontApp() override { return front_.FrontApp(); }
  bool CanOpenTaskManager() override { return task_manager_.CanOpenTaskManager(); }
  // Opens the task manager for the peer of that name, on a task of its own.
  void OpenTaskManager(const std::string& peer) override;
  files::FileHost* Files() override { return this; }
  void OnClipText(link::Link& l, std::string text) override { clip_.ReceiveText(l.Shown(), text); }
  void OnControlEnded(link::Link& l) override { clip_.Flush(l.ID()); }
  void ServeFetch(link::Link& l, uint32_t seq) override { batches_.ServeFetch(l.shared_from_this(), seq); }
  void OnOffer(link::Link& l, uint32_t seq, proto::FileList list) override;
  void OnOfferEnd(link::Link& l, uint32_t seq) override { clip_.DropOffer(l.ID(), seq); }
  bool PasteKey(link::Link& l, const input::Key& key, bool down) override { return paste_.FromPeer(l, key, down); }

  // FileHost
  files::Transfers& Rows() override { return batches_.Rows(); }
  const files::Staging& Stage() override { return batches_.Stage(); }
  bool ClipOn() override { return clip_.On(); }
  bool Spawn(std::string name, std::function<void(std::stop_token)> fn) override {
    return batches_.Spawn(std::move(name), std::move(fn));
  }
  void ReceiveClipFiles(const std::string& peer, const std::vector<std::filesystem::path>& tops,
                        const std::string& name) override {
    clip_.PushedFiles(peer, tops, name);
  }
  void DragArrived(files::FilePipe* pipe, uint32_t seq, const std::string& peer,
                   const std::vector<std::filesystem::path>& tops, const std::string& name) override;

 private:
  const settings::Options& o_;
  desktop::FrontWindow& front_;
  desktop::TaskManager& task_manager_;
  const std::atomic<bool>& allow_remote_;
  settings::NodeSettings& settings_;
  clip::ClipSharing& clip_;
  clip::PasteInterception& paste_;
  drag::FileDrags& drags_;
  batches::FileBatches& batches_;
  const NodeCalls node_;
};

}  // namespace app
