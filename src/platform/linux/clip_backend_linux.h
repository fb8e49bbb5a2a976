// The two clipboard back ends of the Linux layer behind one small seam: the
// X11 CLIPBOARD selection served by a thread of its own, and the wl-paste and
// wl-copy tools. The text and file-list rules above them live once, in
// linux/clipboard_linux.cpp.
//
// Threads: every method may be called from any thread. Reads and writes are
// serialised by the back end; none waits longer than a few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace platform {

// The clipboard holds more than the reader takes. Its text: "클립보드 내용이 너무 큽니다".
inline constexpr base::ErrorId kErrClipboardTooBig{"clipboard too big"};
base::Error ErrClipboardTooBig();

// The most an incremental X11 transfer, or a tool's output, is read up to.
inline constexpr size_t kClipMaxRead = 32 << 20;

// The three forms in which a file list is offered.
struct ClipFiles {
  std::string uri_list;  // text/uri-list: URIs joined by CR LF, with one at the end
  std::string gnome;     // x-special/gnome-copied-files: "copy\n" and URIs joined by LF
  std::string plain;     // UTF8_STRING: the paths joined by LF
};

class ClipBackend {
 public:
  virtual ~ClipBackend() = default;

  // Changes when the clipboard content may have changed.
  virtual uint64_t Seq() = 0;
  // The text as UTF-8 bytes, as the owner gave them; nothing when the
  // clipboard holds no text. kErrClipboardTooBig past kClipMaxRead.
  virtual base::Result<std::optional<std::string>> ReadText() = 0;
  virtual base::Result<void> WriteText(const std::string& text) = 0;
  // The text/uri-list bytes; nothing when there is no file list.
  virtual base::Result<std::optional<std::string>> ReadUriList() = 0;
  virtual base::Result<void> WriteFiles(const ClipFiles& files) = 0;

  // Ownership (X11 only): increased each time this program takes CLIPBOARD.
  virtual uint64_t OwnGen() const { return 0; }
  // This program owns CLIPBOARD now; false once another program took it.
  virtual bool Owned() const { return false; }
};

// The X11 selection back end on `display` (empty: DISPLAY). Starts its
// thread and waits for it to be ready. Fails when the libraries, libXfixes or
// the display are missing. A caller waits at most `caller_wait` for one read
// or write, a large incremental transfer included.
[[nodiscard]] base::Result<std::unique_ptr<ClipBackend>> NewX11ClipBackend(
    const std::string& display = "", std::chrono::milliseconds caller_wait = std::chrono::seconds(5));

struct ToolOptions {
  std::string wl_paste = "wl-paste";
  std::string wl_copy = "wl-copy";
  // A tool that has not finished by then is killed; its run counts as failed.
  std::chrono::milliseconds timeout{5000};
  base::Clock* clock = nullptr;  // the real clock when null
};

// The wl-paste/wl-copy back end. Fails when either tool is not on PATH.
[[nodiscard]] base::Result<std::unique_ptr<ClipBackend>> NewToolClipBackend(const ToolOptions& options = {});

}  // namespace platform
