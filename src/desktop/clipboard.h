// The system clipboard as clipboard sharing uses it.
//
// Threads: only the node's clipboard task calls it, always from the same
// thread; every call may wait a few seconds for the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace desktop {

// What a clipboard text read found.
struct ClipText {
  std::string text;
  bool ok = false;       // the clipboard held text
  bool too_big = false;  // it held more than the limit; `text` is then empty
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // A change number that moves whenever the content may have changed,
  // including changes made by this program (possibly a little later than
  // the change itself); 0 when no clipboard works.
  virtual uint64_t Seq() = 0;
  // The text, at most `limit` bytes: a longer one answers too_big, not an
  // error; no text on the clipboard answers ok false.
  [[nodiscard]] virtual base::Result<ClipText> ReadText(int64_t limit) = 0;
  // Puts the text on the clipboard; the empty text clears it.
  [[nodiscard]] virtual base::Result<void> WriteText(const std::string& text) = 0;
  // Whether the clipboard carries file lists at all.
  virtual bool HasFiles() { return true; }
  // The copied files that exist, as absolute paths in order; empty when the
  // clipboard holds none.
  [[nodiscard]] virtual base::Result<std::vector<std::string>> ReadFiles() = 0;
  [[nodiscard]] virtual base::Result<void> WriteFiles(const std::vector<std::string>& paths) = 0;
};

}  // namespace desktop
