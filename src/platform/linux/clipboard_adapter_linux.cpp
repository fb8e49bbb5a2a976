#include "platform/linux/clipboard_adapter_linux.h"

namespace platform {

using desktop::ClipText;

uint64_t Clipboard::Seq() { return clip_->Seq(); }

base::Result<ClipText> Clipboard::ReadText(int64_t limit) {
  auto read = clip_->ReadText(limit);
  if (!read) {
    if (read.error().Is(kErrClipboardTooBig)) return ClipText{.text = {}, .ok = false, .too_big = true};
    return base::Fail(read.error());
  }
  if (!*read) return ClipText{};
  return ClipText{.text = std::move(**read), .ok = true, .too_big = false};
}

base::Result<void> Clipboard::WriteText(const std::string& text) { return clip_->WriteText(text); }

base::Result<std::vector<std::string>> Clipboard::ReadFiles() { return clip_->ReadFiles(); }

base::Result<void> Clipboard::WriteFiles(const std::vector<std::string>& paths) { return clip_->WriteFiles(paths); }

}  // namespace platform
