// Files dropped on a peer in the page: each item is uploaded into the
// staging area's "out" folder under the page's batch id, then the whole
// batch is sent to the peer as a "save" batch and removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/page/page_server.h"
#include "base/error.h"

namespace app::page {

// Whether a batch id from the page is acceptable: 8 to 40 characters, each
// 0-9 or a-f.
bool ValidBatch(std::string_view batch);

// One uploaded item as the page describes it in its headers.
struct UploadItem {
  std::string batch;   // X-Batch
  std::string path;    // X-Path, percent-encoded, "/" between segments
  std::string dir;     // X-Dir: "1" for a folder
  std::string time;    // X-Time: Unix milliseconds, "0" when unknown
  std::string length;  // Content-Length; empty when the body has none
};

// Hands the request body to `sink` piece by piece; false when the body
// could not be read whole (or `sink` refused a piece).
using BodyReader = std::function<bool(const std::function<bool(std::string_view)>& sink)>;

// Stores one item in the batch's folder. Only a batch that this page opened
// in this run and has not yet handed over takes items; the first item makes
// its folder afresh. A file must fit in the staging area's free space less
// the reserve, checked before anything is made and again as it is written.
// A file replaces one of the same path; an item that fails leaves nothing
// behind, neither the file nor the folders it made. Errors are translated
// texts for the page.
// Whether the staging folder has room for `need` bytes besides the reserve
// that received batches leave; asked by the page for a whole drop before it
// sends the first byte.
[[nodiscard]] base::Result<void> RoomForUpload(PageServer& page, int64_t need);
[[nodiscard]] base::Result<void> SaveUpload(PageServer& page, const UploadItem& item, const BodyReader& body);

// The API reply for an upload's result: ok, or the error for the page.
PageServer::ApiReply UploadReply(const base::Result<void>& r);

}  // namespace app::page
