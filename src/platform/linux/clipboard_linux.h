// The Linux clipboard as the node sees it: a change counter, text and file
// lists, over the X11 selection or the wl-paste and wl-copy tools. Each
// desktop owns its own (x11/desktop_linux.h, wayland/desktop_linux.h).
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
#include "platform/linux/clip_backend_linux.h"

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

// Where a desktop's clipboard lives.
enum class ClipSource {
  kX11Selection,  // the X11 CLIPBOARD selection (needs libXfixes)
  kTools,         // the wl-paste and wl-copy tools
};

// The clipboard source of a session: the X11 selection when DISPLAY is set
// (an X11 desktop, or a Wayland one with XWayland), else the tools. Read once,
// when the desktop is made.
ClipSource ClipSourceFromEnv();

// Starts the clipboard of `source` (the X11 selection on DISPLAY). Fails when
// it cannot work here: the text then says why.
[[nodiscard]] base::Result<std::unique_ptr<LinuxClipboard>> StartLinuxClipboard(ClipSource source);

// ---- File-list text

// "file://" and the path with every byte but letters, digits and
// -_.~$&+,/:;=@ written as %XX.
std::string FileURI(std::string_view path);
// The paths of the file URIs of a text/uri-list that exist on disk, in order.
std::vector<std::string> ParseURIList(std::string_view text);

}  // namespace platform
