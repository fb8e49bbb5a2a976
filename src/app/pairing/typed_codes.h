// The codes typed here for other computers, as their answers left them, and
// the one place that decides what the answer to such a code means.
//
// The other computer keeps the rules (accept_guard.h): it replaces its code
// after kRotateAfter wrong codes, refuses every connection from here after
// kMaxFailsPerIP wrong codes within kFailWindow and, apart from those, the
// scans from here after kMaxScanMissesPerIP misses, and says nothing more
// while it refuses. This side counts the answers it got to tell the user
// what happened and for how long.
//
// Several codes for one computer may be on their way at once (the user types
// the next before the answer to the last has come), and their answers may
// come in any order. The answer to the code typed last is the one the user
// sees; an earlier code's answer shows only when it is news about that
// computer (it replaced its code, or refuses codes from here now), which
// holds whichever code brought it.
//
// A plain table without a lock of its own: Pairing keeps it under its lock.
// Times come from the caller, so tests drive them with a fake clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pairing/accept_guard.h"
#include "base/clock.h"
#include "base/error.h"

namespace app::pairing {

// Whole seconds from `now` until `until`, at least 1, as a text.
std::string SecondsLeft(base::TimePoint until, base::TimePoint now);

// Where a code for one computer was typed, which decides how its answer is
// told.
enum class CodeRoad {
  kQuestion,  // the console's question
  kForOne,    // the page's dialog for one computer
  kPrompt,    // the window's prompt
};

class TypedCodes {
 public:
  // What the answer to a code typed here means.
  struct Verdict {
    // The other computer said that the code is wrong.
    bool bad_code = false;
    // It has replaced its code after the wrong codes typed here.
    bool renewed = false;
    // It refuses the codes typed here until then.
    std::optional<base::TimePoint> until;
    // The answer to the code typed last for that computer.
    bool latest = true;
    // News about the computer itself, true whichever code brought it.
    bool News() const { return renewed || until.has_value(); }
  };

  // A code typed here goes to `host`: its ticket, which its answer brings
  // back.
  uint64_t Typed(const std::string& host);
  // The dial of the code with `ticket` to `host` failed with `err`.
  Verdict Failed(const std::string& host, uint64_t ticket, const base::Error& err, base::TimePoint now);
  // The dial of the code with `ticket` linked with `host`: its count of
  // wrong codes starts again.
  void Linked(const std::string& host, uint64_t ticket);
  // A scan's code was wrong at `host`. When that computer holds the scans
  // from here off from now on: until when.
  std::optional<base::TimePoint> ScanMissed(const std::string& host, base::TimePoint now);
  // Whether a connection to `host` that failed with `err` met a refusal:
  // until when. Besides the refusals already noted, a connection closed
  // without a word by a computer that answered a wrong code typed here
  // within kFailWindow is taken for one (and noted): the rest of the wrong
  // codes that made it refuse came from elsewhere on this computer (its
  // pairing page in a browser, say).
  std::optional<base::TimePoint> RefusalBehind(const std::string& host, const base::Error& err, base::TimePoint now);
  // The refusal of `host` (of its scans, for kScan) still runs: until when.
  std::optional<base::TimePoint> RefusedUntil(const std::string& host, CodeAttempt kind, base::TimePoint now);
  // Every refusal of direct codes that runs now, by host.
  std::vector<std::pair<std::string, base::TimePoint>> Refusals(base::TimePoint now);

 private:
  // Notes one "bad-code" answer under `key`; when it was the last one that
  // computer gives before it refuses, the time its refusal ends at the
  // latest.
  std::optional<base::TimePoint> noteBad(const std::string& key, size_t limit, base::TimePoint now);
  // Drops the entries that no longer say anything.
  void prune(base::TimePoint now);

  // Host (or "scan:" host) -> when it answered "bad-code" to codes typed here.
  std::map<std::string, std::vector<base::TimePoint>> bad_codes_;
  // Host (or "scan:" host) -> the end of its refusal.
  std::map<std::string, base::TimePoint> refused_until_;
  // Host -> wrong codes typed here for it since the last link.
  std::map<std::string, int> wrong_codes_;
  // Host -> the ticket of the code typed last for it, until its answer.
  std::map<std::string, uint64_t> latest_;
  uint64_t tickets_ = 0;
};

// The words for the answer `v` to a code typed on `road` for the computer
// `shown` (its name, ready to show) at `address`, that failed with `err`: the
// console line (empty: none) and the message of the window's prompt (empty:
// the prompt is left alone).
struct AnswerWords {
  std::string line;
  std::string message;
};
AnswerWords WordsFor(const TypedCodes::Verdict& v, CodeRoad road, const std::string& shown, const std::string& address,
                     const base::Error& err, base::TimePoint now);

// The refusal line for a computer that takes no code from here until
// `until`, with the seconds left.
std::string RefusedText(const std::string& shown, base::TimePoint until, base::TimePoint now);

}  // namespace app::pairing
