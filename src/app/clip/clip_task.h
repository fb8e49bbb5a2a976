// Clipboard sharing: the one task that uses the system clipboard. It looks
// at the clipboard's change number, sends copied text to every peer that
// shares its clipboard, remembers copied files until the pointer goes to a
// peer, and writes what peers send without sending it back.
//
// Threads: Run is the task (one thread for its whole life, the only caller
// of app::Clipboard); Push, PushWait and Flush may be called from any task.
// Everything else belongs to the task alone, checked in debug builds. It
// holds no lock of its own; its queues' locks are leaves.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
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

 private:
  void poll();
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

  // The task's own state: touched only on the thread of Run.
  base::ThreadChecker thread_;
  uint64_t last_seq_ = 0;
  std::string last_text_;  // the text this computer last sent or wrote
  bool known_ = false;     // the clipboard is known to hold last_text_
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
