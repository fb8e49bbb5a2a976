// Files dropped on a peer in the page: each item is uploaded into the
// staging area's "out" folder under the page's batch id, then the whole
// batch is sent to the peer as a "save" batch and removed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/node.h"
#include "base/error.h"

namespace app {

// Whether a batch id from the page is acceptable: 8 to 40 characters, each
// 0-9 or a-f.
bool ValidBatch(std::string_view batch);

// One uploaded item as the page describes it in its headers.
struct UploadItem {
  std::string batch;  // X-Batch
  std::string path;   // X-Path, percent-encoded, "/" between segments
  std::string dir;    // X-Dir: "1" for a folder
  std::string time;   // X-Time: Unix milliseconds, "0" when unknown
};

// Hands the request body to `sink` piece by piece; false when the body
// could not be read whole (or `sink` refused a piece).
using BodyReader = std::function<bool(const std::function<bool(std::string_view)>& sink)>;

// Stores one item in the batch's folder. A file replaces one of the same
// path; a file that cannot be written whole is removed. Errors are
// translated texts for the page.
[[nodiscard]] base::Result<void> SaveUpload(Node& node, const UploadItem& item, const BodyReader& body);

// Checks the batch and the peer, then sends the batch in the background and
// removes its folder when the send has ended. A refused batch is removed at
// once.
[[nodiscard]] base::Result<void> SendDropped(Node& node, const std::string& peer_id, const std::string& batch);

// The API reply for an upload's result: ok, or the error for the page.
Node::ApiReply UploadReply(const base::Result<void>& r);

}  // namespace app
