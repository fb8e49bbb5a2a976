#include "platform/clipboard_adapter_linux.h"

namespace platform {

uint64_t Clipboard::Seq() { return clip_ ? clip_->Seq() : ClipboardSeq(); }

base::Result<ClipText> Clipboard::ReadText(int64_t limit) {
  auto read = clip_ ? clip_->ReadText(limit) : ReadClipboardText(limit);
  if (!read) {
    if (read.error().Is(kErrClipboardTooBig)) return ClipText{.text = {}, .ok = false, .too_big = true};
    return base::Fail(read.error());
  }
  if (!*read) return ClipText{};
  return ClipText{.text = std::move(**read), .ok = true, .too_big = false};
}

base::Result<void> Clipboard::WriteText(const std::string& text) {
  return clip_ ? clip_->WriteText(text) : WriteClipboardText(text);
}

base::Result<std::vector<std::string>> Clipboard::ReadFiles() {
  return clip_ ? clip_->ReadFiles() : ReadClipboardFiles();
}

base::Result<void> Clipboard::WriteFiles(const std::vector<std::string>& paths) {
  return clip_ ? clip_->WriteFiles(paths) : WriteClipboardFiles(paths);
}

}  // namespace platform
