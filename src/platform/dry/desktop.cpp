#include "platform/dry/desktop.h"

#include <cstdint>
#include <optional>
#include <utility>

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

class DryDesktop final : public desktop::Desktop {
 public:
  explicit DryDesktop(DryDesktopParts parts)
      : system_(std::move(parts.system)), real_monitors_(std::move(parts.real_monitors)) {
    if (!parts.monitors.empty()) made_up_ = ParseMonitors(parts.monitors);
  }

  // desktop::Desktop
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override {
    if (made_up_) return made_up_->Get();
    if (real_monitors_) {
      geom::Desktop real = real_monitors_();
      if (real.Size() > 0) return real;
    }
    return geom::Desktop{geom::Rect{0, 0, 1920, 1080}};
  }
  bool CanArrangeMonitors() override { return made_up_ != nullptr; }
  base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves) override {
    if (!made_up_) return base::Fail(desktop::ErrNotAvailable());
    return made_up_->Arrange(moves);
  }

  std::string FrontApp() override { return system_->FrontApp(); }
  std::optional<uint64_t> DiskFree(const std::string& folder) override { return system_->DiskFree(folder); }
  std::string DownloadsDir() override { return system_->DownloadsDir(); }
  void OpenURL(const std::string& url) override { system_->OpenURL(url); }
  bool CanSetTitle() override { return system_->CanSetTitle(); }
  void SetTitle(const std::string& title) override { system_->SetTitle(title); }
  // The input permission is the system's own, dry run or not.
  bool CanAskTrust() override { return system_->CanAskTrust(); }
  bool Trusted() override { return system_->Trusted(); }
  void OpenTrustSettings() override { system_->OpenTrustSettings(); }

 private:
  const std::shared_ptr<desktop::Desktop> system_;
  const std::function<geom::Desktop()> real_monitors_;
  std::shared_ptr<DryDesk> made_up_;  // null without made-up monitors
};

}  // namespace

std::shared_ptr<desktop::Desktop> NewDryDesktop(DryDesktopParts parts) {
  return std::make_shared<DryDesktop>(std::move(parts));
}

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
