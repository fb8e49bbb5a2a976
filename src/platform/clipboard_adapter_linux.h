// The Linux clipboard as clipboard sharing uses it (app::Clipboard): each
// method forwards to the process's clipboard (clipboard_linux.h), or to the
// clipboard given at construction.
//
// Threads: any thread; every call may wait a few seconds for the back end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/node_options.h"
#include "base/error.h"
#include "platform/clipboard_linux.h"

namespace platform {

using app::ClipText;

class Clipboard final : public app::Clipboard {
 public:
  // Over the process's clipboard. Bind it only when ClipStart() answers true.
  Clipboard() = default;
  // Over a clipboard of its own (tests).
  explicit Clipboard(std::shared_ptr<LinuxClipboard> clip) : clip_(std::move(clip)) {}

  // Changes when the clipboard content may have changed; 0 without one.
  // app::Clipboard
  uint64_t Seq() override;
  // The text, at most `limit` bytes (0 or less: no limit). A longer text is
  // not an error: it answers too_big with empty text. Nothing on the
  // clipboard: not ok, no error.
  [[nodiscard]] base::Result<ClipText> ReadText(int64_t limit) override;
  [[nodiscard]] base::Result<void> WriteText(const std::string& text) override;
  // The copied files that exist, in order.
  [[nodiscard]] base::Result<std::vector<std::string>> ReadFiles() override;
  [[nodiscard]] base::Result<void> WriteFiles(const std::vector<std::string>& paths) override;

 private:
  std::shared_ptr<LinuxClipboard> clip_;  // null: the process's clipboard
};

}  // namespace platform
