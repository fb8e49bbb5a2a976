#include "app/page/activity.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <regex>

#include "app/values/values.h"
#include "base/format.h"
#include "base/utf8.h"
#include "term/local_time.h"

namespace app::page {

namespace {

std::string localHHMM() {
  const term::detail::LocalTime t = term::detail::Now();
  return base::Sprintf("%02d:%02d", t.hour, t.minute);
}

}  // namespace

std::string TrimSpace(std::string_view text) { return std::string(base::utf8::TrimSpace(text)); }

ActivityLog::ActivityLog(std::function<std::string()> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = localHHMM;
}

void ActivityLog::Add(std::string_view level, std::string_view text) {
  // The time is read before the lock: the lock stays a leaf.
  const std::string now = clock_();
  std::lock_guard lock(mu_);
  if (text.starts_with("   ") && !list_.empty()) {
    // The continuation of a repeat that was left out goes with it.
    if (repeat_) return;
    std::string rest = TrimSpace(text);
    static constexpr std::string_view kArrow = "→";
    if (std::string_view(rest).starts_with(kArrow)) rest = TrimSpace(std::string_view(rest).substr(kArrow.size()));
    list_.back().Text += " " + rest;
    return;
  }
  // The same notice again within the same minute (a link made twice over,
  // a step told by two parts) says nothing new: one entry stands for both.
  // Notes in between (a place agreed, a clipboard setting) do not make it
  // news; a warning or a failure in between does (a link lost and made
  // again is told again).
  if (minute_ != now) {
    minute_ = now;
    told_.clear();
  }
  const bool alarm = level == "warn" || level == "error";
  repeat_ = (!list_.empty() && list_.back().Time == now && list_.back().Level == level && head_ == text) ||
            (!alarm &&
             std::find(told_.begin(), told_.end(), std::pair(std::string(level), std::string(text))) != told_.end());
  if (repeat_) return;
  head_ = std::string(text);
  if (alarm) {
    told_.clear();
  } else if (told_.size() < kToldMax) {
    told_.emplace_back(level, text);
  }
  list_.push_back(Activity{++seq_, now, std::string(level), std::string(text)});
  if (list_.size() > kActivityMax) list_.erase(list_.begin(), list_.end() - kActivityKeep);
}

std::vector<Activity> ActivityLog::Since(int64_t seq) const {
  std::lock_guard lock(mu_);
  std::vector<Activity> out;
  for (const auto& a : list_) {
    if (a.Seq > seq) out.push_back(a);
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> ActivityOf(std::string_view line, bool korean) {
  while (line.ends_with(' ')) line.remove_suffix(1);
  struct Prefix {
    std::string_view symbol, level;
  };
  static constexpr std::array<Prefix, 9> kPrefixes = {{
      {"✔", "ok"},
      {"⚠", "warn"},
      {"✖", "error"},
      {"💡", "hint"},
      {"⬇", "info"},
      {"❓", "ask"},
      {"▶", "skip"},
      {"◀", "skip"},
      {"[debug]", "skip"},
  }};
  std::string level = "info";
  std::string text(line);
  for (const auto& p : kPrefixes) {
    if (line.starts_with(p.symbol)) {
      level = p.level;
      text = TrimSpace(line.substr(p.symbol.size()));
      break;
    }
  }
  if (level == "skip" || level == "ask" || text.empty()) return std::nullopt;
  if (korean) text = ComputerWord(text);
  return std::pair(std::move(level), std::move(text));
}

std::string ComputerWord(std::string_view text) {
  std::string out;
  size_t piece = 0;
  for (;;) {
    const size_t quote = text.find('\'');
    const std::string_view part = text.substr(0, quote);
    if (piece % 2 == 0) {
      out += std::regex_replace(std::string(part), values::pcWord(), "$1컴퓨터");
    } else {
      out += part;
    }
    if (quote == std::string_view::npos) break;
    out += '\'';
    text.remove_prefix(quote + 1);
    ++piece;
  }
  return out;
}

}  // namespace app::page
