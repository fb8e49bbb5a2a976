// The Windows clipboard as clipboard sharing uses it: plain text in the
// system's Unicode text format and file lists in the shell's drop-file
// format, marked for copying. Every system call goes through the procedure
// table (windows/procs_windows.h), so tests can fake it.
//
// The clipboard is always opened without an owner window: after a write
// here the clipboard has no owner, which tells the virtual-file placement
// (windows/vfile_windows.h) that its object no longer holds it.
//
// Threads: the clipboard object is used by the node's clipboard task only,
// one call at a time; each call makes all of its clipboard calls (open,
// query, get or set, close) on the calling thread before it returns. The
// free functions may be called on any thread. The object's only state, the
// registered privacy formats, is made once under its own once-flag.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/clipboard.h"

namespace platform::win {

// The text as it goes on the clipboard: every CR LF becomes LF, then every
// LF becomes CR LF, then every NUL is removed. A lone CR stays.
std::string ClipboardLineEnds(std::string_view text);

// A new movable, zero-filled global block holding a copy of `bytes`, which
// must not be empty. The caller owns it (GlobalFree) until the system takes
// it. Errors are translated texts.
[[nodiscard]] base::Result<HGLOBAL> GlobalCopy(std::span<const uint8_t> bytes);

// The drop-file block (DROPFILES with wide names) of `paths`: 20 bytes of
// header, then each path in UTF-16 with one zero unit, then one more.
std::vector<uint8_t> DropFileBlock(const std::vector<std::string>& paths);

// The paths of a drop-file handle from the clipboard or a drop, in order, at
// most 100,000, empty names skipped. The block's size is checked first: a
// block too small for its header, or whose list runs to its end without the
// closing zero, is refused with an error and never read past.
[[nodiscard]] base::Result<std::vector<std::string>> HdropPaths(HDROP drop);

// The Windows clipboard. Its Seq is the system's change counter.
std::unique_ptr<desktop::Clipboard> NewClipboard();

}  // namespace platform::win
