// The activity log of a window-mode run: the recent user-visible console
// lines as short entries with a level, for the window's notice bar and
// activity list. Fed by the console tap (Node::tapLine); read by the window's
// state document through since().
//
// Threads: every member may be called from any task. The log's lock is a leaf:
// nothing else is locked or called while it is held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app::page {

// One entry.
struct Activity {
  int64_t Seq = 0;    // 1 for the first entry of the run, one more per entry
  std::string Time;   // local time of day, "HH:MM"
  std::string Level;  // "ok", "warn", "error", "hint" or "info"
  std::string Text;   // the line without its leading symbol

  bool operator==(const Activity&) const = default;
};

// Most entries after an addition; one more cuts the list to kActivityKeep.
inline constexpr size_t kActivityMax = 120;
inline constexpr size_t kActivityKeep = 100;

class ActivityLog {
 public:
  // `clock` gives the local time of day as "HH:MM"; empty means the real one.
  explicit ActivityLog(std::function<std::string()> clock = {});

  // Adds one entry, or continues the newest one when the text starts with
  // three blanks (a continuation line of the previous notice). A notice that
  // repeats the newest one's first line and level in the same minute is left
  // out, with its continuation lines; so is one that repeats an earlier
  // notice of the same minute with no warning or failure since.
  void Add(std::string_view level, std::string_view text);
  // A copy of every entry newer than `seq`, oldest first.
  std::vector<Activity> Since(int64_t seq) const;

 private:
  std::function<std::string()> clock_;
  mutable std::mutex mu_;       // a leaf
  int64_t seq_ = 0;             // Guarded by mu_. Last number handed out.
  std::vector<Activity> list_;  // Guarded by mu_. Oldest first.
  std::string head_;            // Guarded by mu_. The newest entry's first line.
  bool repeat_ = false;         // Guarded by mu_. The last notice was a repeat, left out.
  // Most notices of one minute remembered for leaving out repeats.
  static constexpr size_t kToldMax = 32;
  std::string minute_;                                     // Guarded by mu_. The minute of told_.
  std::vector<std::pair<std::string, std::string>> told_;  // Guarded by mu_. (level, first line) since then.
};

// How the tap files one printed line: level and text, or nothing for lines
// that never become entries (questions, pointer-switch lines, debug lines,
// bare symbols). `korean` passes the text through computerWord.
std::optional<std::pair<std::string, std::string>> ActivityOf(std::string_view line, bool korean);

// The text with the word PC replaced by the Korean word for computer outside
// single quotes (a computer's name in quotes stays as it is).
std::string ComputerWord(std::string_view text);

// White space trimmed from both ends (Unicode white space, as the console
// and the window trim what the user types).
std::string TrimSpace(std::string_view text);

}  // namespace app::page
