// The Linux clipboard as the node sees it: a change counter, text and file
// lists, over the X11 selection (when DISPLAY is set) or the wl-paste and
// wl-copy tools (when it is not).
//
// Threads: any thread. Each call waits at most a few seconds for the back end
// (5 s for the X11 clipboard thread, the tools' time-out for the tools).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/clip_backend_linux.h"

namespace platform {

// The text and file-list rules over one back end.
class LinuxClipboard {
 public:
  explicit LinuxClipboard(std::unique_ptr<ClipBackend> backend) : backend_(std::move(backend)) {}

  uint64_t Seq() { return backend_->Seq(); }
  // The clipboard's text with CR LF turned into LF and trailing NUL bytes
  // removed; nothing when there is no text. A text longer than `limit` bytes
  // (when limit > 0) fails with kErrClipboardTooBig.
  [[nodiscard]] base::Result<std::optional<std::string>> ReadText(int64_t limit);
  [[nodiscard]] base::Result<void> WriteText(const std::string& text);
  // The copied files that exist on disk, in order; empty when none.
  [[nodiscard]] base::Result<std::vector<std::string>> ReadFiles();
  [[nodiscard]] base::Result<void> WriteFiles(const std::vector<std::string>& paths);
  uint64_t OwnGen() const { return backend_->OwnGen(); }
  bool Owned() const { return backend_->Owned(); }

 private:
  std::unique_ptr<ClipBackend> backend_;
};

// ---- The process's clipboard, chosen once

// Chooses and starts the back end on the first call (later calls wait for
// that choice); answers whether a clipboard works. With DISPLAY set only the
// X11 selection is tried (it needs libXfixes), otherwise the tools.
bool ClipStart();
// 0 when there is no clipboard.
uint64_t ClipboardSeq();
// Without a clipboard every operation fails with "클립보드를 쓸 수 없습니다".
[[nodiscard]] base::Result<std::optional<std::string>> ReadClipboardText(int64_t limit);
[[nodiscard]] base::Result<void> WriteClipboardText(const std::string& text);
[[nodiscard]] base::Result<std::vector<std::string>> ReadClipboardFiles();
[[nodiscard]] base::Result<void> WriteClipboardFiles(const std::vector<std::string>& paths);
// X11 ownership, for the virtual files: the generation increases each time
// this program takes CLIPBOARD; Owned turns false once another program takes
// it.
uint64_t ClipOwnGen();
bool ClipOwned();

// ---- File-list text

// "file://" and the path with every byte but letters, digits and
// -_.~$&+,/:;=@ written as %XX.
std::string FileURI(std::string_view path);
// The paths of the file URIs of a text/uri-list that exist on disk, in order.
std::vector<std::string> ParseURIList(std::string_view text);

}  // namespace platform
