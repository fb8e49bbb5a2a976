#include "platform/desk_dry.h"

#include <cstdint>
#include <optional>

namespace platform {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads one decimal integer (optional sign) after optional white space from
// the front of `s`, which then starts after it.
std::optional<int32_t> readInt(std::string_view& s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const size_t digits = i;
  int64_t value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    // Anything past the 32-bit range cannot be a monitor rectangle.
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    ++i;
  }
  if (i == digits) return std::nullopt;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  s.remove_prefix(i);
  return static_cast<int32_t>(value);
}

std::optional<geom::Rect> readRect(std::string_view piece) {
  int32_t v[4];
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (piece.empty() || piece.front() != ',') return std::nullopt;
      piece.remove_prefix(1);
    }
    auto n = readInt(piece);
    if (!n) return std::nullopt;
    v[k] = *n;
  }
  geom::Rect r{v[0], v[1], v[2], v[3]};
  if (r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

}  // namespace

std::vector<geom::Rect> parseMonitorRects(std::string_view text) {
  std::vector<geom::Rect> rects;
  for (;;) {
    const size_t semi = text.find(';');
    if (auto r = readRect(trim(text.substr(0, semi)))) rects.push_back(*r);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  if (rects.empty()) rects.push_back(geom::Rect{0, 0, 1920, 1080});
  return rects;
}

std::shared_ptr<DryDesk> ParseMonitors(std::string_view text) {
  return std::make_shared<DryDesk>(geom::Desktop(parseMonitorRects(text)));
}

geom::Desktop DryDesk::Get() const {
  std::lock_guard lock(mu_);
  return desk_;
}

base::Result<void> DryDesk::Arrange(const std::vector<geom::MonitorMove>& moves) {
  std::lock_guard lock(mu_);
  auto next = desk_.Rearrange(moves);
  if (!next) return std::unexpected(next.error());
  desk_ = std::move(*next);
  return {};
}

}  // namespace platform
