// The Linux clipboard as clipboard sharing uses it (desktop::Clipboard):
// each method forwards to the desktop's LinuxClipboard (linux/clipboard_linux.h),
// turning its answers into the seam's.
//
// Threads: any thread; every call may wait a few seconds for the back end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/clipboard.h"
#include "platform/linux/clipboard_linux.h"

namespace platform {

class Clipboard final : public desktop::Clipboard {
 public:
  // Over `clip`, never null.
  explicit Clipboard(std::shared_ptr<LinuxClipboard> clip) : clip_(std::move(clip)) {}

  // desktop::Clipboard
  // Changes when the clipboard content may have changed.
  uint64_t Seq() override;
  // The text, at most `limit` bytes (0 or less: no limit). A longer text is
  // not an error: it answers too_big with empty text. Nothing on the
  // clipboard: not ok, no error.
  [[nodiscard]] base::Result<desktop::ClipText> ReadText(int64_t limit) override;
  [[nodiscard]] base::Result<void> WriteText(const std::string& text) override;
  // The copied files that exist, in order.
  [[nodiscard]] base::Result<std::vector<std::string>> ReadFiles() override;
  [[nodiscard]] base::Result<void> WriteFiles(const std::vector<std::string>& paths) override;

 private:
  const std::shared_ptr<LinuxClipboard> clip_;
};

}  // namespace platform
