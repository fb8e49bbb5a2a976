// Paste interception: on a platform that cannot show a peer's offered files
// as virtual files (or whose front window cannot paste them), the paste
// chord is held back while the files are fetched, the fetched files are put
// on the clipboard, and the chord is then pressed again here.
//
// Owns the paste state: whether an intercepted paste is being fetched, and
// the peer keys whose next release is dropped. The node hands in its
// options, the Controller, the link table, clipboard sharing, the file
// batches and its task group; `injects` says the platform gave an injector.
//
// Threads: KeyDown runs under the Controller's lock for local keys (the
// Controller's local key filter) and never waits; FromPeer runs on a link's
// reader task and never waits; Offer blocks on a task of its own. Lock
// order: mu_ is taken after the Controller's lock and alone otherwise; it
// is never held while a key is injected or a task started.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "app/batches/file_batches.h"
#include "app/clip/clip_sharing.h"
#include "app/link/link.h"
#include "app/link/link_table.h"
#include "app/settings/node_options.h"
#include "base/task.h"
#include "core/controller.h"
#include "desktop/operations.h"
#include "input/event.h"

namespace app::clip {

class PasteInterception {
 public:
  // Every reference must outlive this component. The desktop tells whether
  // the paste chord is caught and which window is in front.
  PasteInterception(const settings::Options& o, desktop::ClipboardAccess& desk, desktop::FrontWindow& front,
                    core::Controller& ctrl, link::LinkTable& links, ClipSharing& clip, batches::FileBatches& batches,
                    base::TaskGroup& tasks, bool injects);
  PasteInterception(const PasteInterception&) = delete;
  PasteInterception& operator=(const PasteInterception&) = delete;

  // Whether to hold back this local key press: the paste chord while a
  // recent offer is pending. Starts the paste on a task of its own; never
  // waits.
  bool KeyDown(const input::Key& key, bool ctrl, bool meta);
  // Whether to drop this key message from the controlling peer of `l`
  // instead of injecting it: its paste press, and the release of a press
  // held back. The modifiers are the ones the peer holds here.
  bool FromPeer(link::Link& l, const input::Key& key, bool down);
  // Fetches the offer for an intercepted paste, then pastes. Blocks.
  void Offer(const std::shared_ptr<ClipOffer>& offer);
  // Injects the paste chord; a modifier the user still holds stays down.
  void Press();
  // An intercepted paste is being fetched.
  bool Pasting() const;

 private:
  bool peerKey(const input::Key& key, bool down, bool ctrl, bool meta);
  // The user holds this modifier here, or a controlling peer holds it.
  bool modifierHeld(uint32_t usage);

  const settings::Options& o_;
  desktop::ClipboardAccess& desk_;
  desktop::FrontWindow& front_;
  core::Controller& ctrl_;
  link::LinkTable& links_;
  ClipSharing& clip_;
  batches::FileBatches& batches_;
  base::TaskGroup& tasks_;
  const bool injects_;
  mutable std::mutex mu_;
  bool pasting_ = false;        // Guarded by mu_.
  std::set<uint32_t> swallow_;  // Guarded by mu_.
};

}  // namespace app::clip
