// What a link needs of the node that runs it. The node's link side
// (app/link_side.h) implements it by handing each call to the component
// that answers it. Unless a method says otherwise it is called on the
// link's reader task, must return soon and must not wait for the link
// itself; no lock of the link is held during a call.
#pragma once

#include <cstdint>
#include <string>

#include "app/files/receiver.h"
#include "input/event.h"
#include "proto/records.h"

namespace app::link {

class Link;

class LinkHost {
 public:
  virtual ~LinkHost() = default;
  // The user lets other computers control this one.
  virtual bool AcceptsInput() = 0;
  // A notice record from the peer.
  virtual void OnInfo(Link& l, const proto::Info& info) = 0;
  // The peer's user disconnected this computer ("pause").
  virtual void OnPause(Link& l) = 0;
  // The peer's left-button press is about to be injected here while a file
  // drag may start.
  virtual void OnDragPress() = 0;
  // The peer's pointer left while a drag it carried in is held here: the
  // drag engine ends it.
  virtual void OnDragLeave() = 0;
  // This computer's system word ("linux", "windows", "darwin").
  virtual std::string LocalOS() = 0;
  // The identifier of the application in front here; empty when unknown.
  virtual std::string FrontApp() = 0;
  // Whether this computer can open a task manager.
  virtual bool CanOpenTaskManager() = 0;
  // Opens this computer's task manager for the peer's task-manager chord,
  // on a task of its own; `peer` is the peer's name as shown.
  virtual void OpenTaskManager(const std::string& peer) = 0;
  // What receiving file batches needs of the node; null when the node takes
  // no files (every file message but the answers to this node's own sends
  // is then dropped). Called once, before the link's tasks start.
  virtual files::FileHost* Files() { return nullptr; }

  // A whole clipboard text from the peer (reader task; must not wait).
  virtual void OnClipText(Link& l, std::string text) { (void)l, (void)text; }
  // The peer stopped controlling this computer.
  virtual void OnControlEnded(Link& l) { (void)l; }
  // The peer asks for the batch offered under `seq`. Runs on one of the
  // link's fetch workers and may take as long as the send.
  virtual void ServeFetch(Link& l, uint32_t seq);
  // A whole, checked offer from the peer (file task).
  virtual void OnOffer(Link& l, uint32_t seq, proto::FileList list) { (void)l, (void)seq, (void)list; }
  // The peer withdrew its offer of `seq` (file task).
  virtual void OnOfferEnd(Link& l, uint32_t seq) { (void)l, (void)seq; }
  // A key message from the peer that is about to be injected: true drops
  // it (a paste chord held back while the pasted files are fetched).
  virtual bool PasteKey(Link& l, const input::Key& key, bool down) {
    (void)l, (void)key, (void)down;
    return false;
  }
};

}  // namespace app::link
