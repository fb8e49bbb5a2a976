#include "app/page/upload_batches.h"

namespace app::page {

UploadBatches::Claim UploadBatches::ForUpload(const std::string& id, const std::function<bool()>& make_folder) {
  std::lock_guard lock(mu_);
  const auto it = batches_.find(id);
  if (it == batches_.end()) {
    if (!make_folder()) return Claim::kRefused;
    batches_[id].uploads = 1;
    return Claim::kNew;
  }
  if (it->second.closed) return Claim::kRefused;
  ++it->second.uploads;
  return Claim::kOpen;
}

void UploadBatches::Release(const std::string& id, bool forget) {
  std::lock_guard lock(mu_);
  const auto it = batches_.find(id);
  if (it == batches_.end()) return;
  if (it->second.uploads > 0) --it->second.uploads;
  if (forget && it->second.uploads == 0 && !it->second.closed) batches_.erase(it);
}

UploadBatches::Send UploadBatches::StartSend(const std::string& id) {
  std::lock_guard lock(mu_);
  const auto it = batches_.find(id);
  if (it == batches_.end()) return Send::kUnknown;
  if (it->second.closed) return Send::kClosed;
  if (it->second.uploads > 0) return Send::kBusy;
  // Closed for good: a late upload under this id would land in a folder that
  // the send is reading or has removed.
  it->second.closed = true;
  return Send::kStarted;
}

}  // namespace app::page
