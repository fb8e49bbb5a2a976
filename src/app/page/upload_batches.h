// The page's upload batches of this run. A batch id belongs to the page that
// opened it here: its first upload makes its folder afresh, later uploads
// add to it until it is handed over for sending, and then it takes nothing
// more. An id whose folder was already there (left from an earlier run, or
// put there by anyone else) is not this page's and is refused.
//
// Threads: any; one lock, a leaf.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace app::page {

class UploadBatches {
 public:
  enum class Claim {
    kNew,      // the first upload of the batch; its folder was just made
    kOpen,     // a later upload of an open batch
    kRefused,  // not this page's, or already handed over for sending
  };
  enum class Send {
    kStarted,  // closed to uploads; the caller sends or removes it
    kUnknown,  // never opened here
    kClosed,   // already handed over
    kBusy,     // an upload into it is still running
  };

  // Claims the batch for one upload. For an id not seen before,
  // `make_folder` runs under the lock and must make the batch's folder
  // exclusively (false when it was already there or could not be made).
  // Every claim other than kRefused is ended with Release.
  Claim ForUpload(const std::string& id, const std::function<bool()>& make_folder);
  // Ends one upload; `forget` drops a batch whose first upload failed, so the
  // page may try the same id again.
  void Release(const std::string& id, bool forget);
  // Hands an open batch with no running upload over for sending.
  Send StartSend(const std::string& id);

 private:
  struct Batch {
    int uploads = 0;  // uploads running now
    bool closed = false;
  };
  std::mutex mu_;
  std::map<std::string, Batch> batches_;  // Guarded by mu_.
};

}  // namespace app::page
