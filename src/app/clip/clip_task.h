// Clipboard sharing: the one task that uses the system clipboard. It looks
// at the clipboard's change number, sends copied text to every peer that
// shares its clipboard (again on the link that replaces the one that took
// it), remembers copied files until the pointer goes to a peer, and writes
// what peers send without sending it back.
//
// Threads: Run is the task (one thread for its whole life, the only caller
// of app::Clipboard); Push, PushWait, Flush and LinkUp may be called from
// any task.
// Everything else belongs to the task alone, checked in debug builds. It
// holds no lock of its own; its queues' locks are leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/link/link.h"
#include "app/settings/node_options.h"
#include "base/clock.h"
#include "base/queue.h"
#include "base/thread_checker.h"
#include "desktop/operations.h"
#include "proto/records.h"
#include "vfile/lazy_set.h"

namespace app::clip {

class ClipSharing;

// A peer's offer of clipboard files that this computer holds: fetched when
// the files are wanted.
struct ClipOffer {
  std::string peer_id;
  std::string peer;  // the peer's name, without control characters
  uint32_t seq = 0;
  proto::FileList list;
  base::TimePoint at{};  // when it arrived (the node's clock)
  // Its on-demand files, when the platform shows virtual files and the
  // list makes a set; released when the offer stops being held.
  std::shared_ptr<vfile::LazySet> set;
  std::atomic<bool> placed{false};  // put on the clipboard as virtual files
};

// One request to the clipboard task.
struct ClipIn {
  enum class Kind { kText, kFiles, kVirtual, kUnvirtual };
  Kind kind = Kind::kText;
  std::string from;                  // the peer's name, for messages
  std::string text;                  // kText
  std::vector<std::string> files;    // kFiles: absolute local paths
  std::string name;                  // kFiles: display name of the files
  std::shared_ptr<ClipOffer> offer;  // kVirtual, kUnvirtual
};

// The longest clipboard text sent or taken.
inline constexpr int64_t kMaxClipText = 1 << 20;

// Where the text copied here went for one peer: the link that took it, or
// the one it was meant for. A link replaced before the text was through
// may have lost it, so the text goes again on the peer's next link.
struct TextTo {
  // Null: the peer's link was being handed over to one yet to come.
  link::LinkRef on;
  int64_t started = 0;  // the peer's run (0: unknown)
  // When the link was seen replaced (or handed over): its successor is
  // waited for link::kHandOverFor from then.
  std::optional<base::TimePoint> gone;
};

class ClipTask {
 public:
  // `clip` is the system clipboard, `desk` its owner that puts virtual files
  // on it; both outlive the task.
  ClipTask(ClipSharing& n, desktop::ClipboardAccess& desk, std::shared_ptr<settings::Clipboard> clip,
           base::Duration poll);
  ClipTask(const ClipTask&) = delete;
  ClipTask& operator=(const ClipTask&) = delete;

  // The task: runs until `stop` fires.
  void Run(std::stop_token stop);
  // Queues a request without waiting; false when the queue is full.
  bool Push(ClipIn in);
  // Queues a request, waiting at most `limit` for room.
  bool PushWait(ClipIn in, std::stop_token stop, base::Duration limit);
  // Queues a peer id for the flush of the remembered files; a full queue
  // drops it. The files go once on each link of the peer: again on a link
  // that replaced the one that took them, which may have lost them.
  void Flush(const std::string& peer_id);
  // A link came up: a text copied here that went on a link it replaced goes
  // again on it. Never waits.
  void LinkUp();

 private:
  void poll();
  // The text copied here goes once on each link that replaced the one that
  // took it; a peer's record ends when its link ends otherwise, when no
  // successor came in time, or when it took the text again.
  void resend();
  // The clipboard no longer holds the text sent last: nothing more of it
  // goes again.
  void forgetText() { text_to_.clear(); }
  void flush(const std::string& peer_id);
  void apply(ClipIn& in);
  // Marks the clipboard as changed by this task: its own write is not a copy.
  void wrote();
  void forgetFiles();

  ClipSharing& n_;
  desktop::ClipboardAccess& desk_;
  const std::shared_ptr<settings::Clipboard> clip_;
  const base::Duration every_;
  std::shared_ptr<base::Notifier> note_ = std::make_shared<base::Notifier>();
  base::Queue<ClipIn> in_{4, note_};
  base::Queue<std::string> flush_{8, note_};
  std::atomic<bool> link_up_{false};  // a link came up since resend last looked

  // The task's own state: touched only on the thread of Run.
  base::ThreadChecker thread_;
  uint64_t last_seq_ = 0;
  std::string last_text_;  // the text this computer last sent or wrote
  // The peers that were sent last_text_ as a copy made here, with its Seq;
  // empty when the clipboard holds anything else.
  std::map<std::string, TextTo> text_to_;
  uint32_t text_seq_ = 0;
  bool known_ = false;  // the clipboard is known to hold last_text_
  // The files a peer sent that this task wrote, and whether the clipboard
  // is known to hold them: a change number that moves only after the write
  // must not make them look copied here.
  std::vector<std::string> last_files_;
  bool files_known_ = false;
  std::vector<std::string> files_;  // copied here, handed over at the next flush
  // The peers that got files_ already, each with the link that took them:
  // a later link of the peer gets them again.
  std::map<std::string, std::weak_ptr<link::Link>> sent_;
};

// The number of code points of a UTF-8 text.
int64_t CodePoints(std::string_view text);

}  // namespace app::clip
