#include "platform/wayland/zones_linux.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "i18n/i18n.h"
#include "platform/linux/dbus_linux.h"
#include "platform/linux/portal_linux.h"
#include "platform/wayland/wayland_linux.h"
#include "platform/x11/session_linux.h"

namespace platform {
namespace {

bool Holds(const geom::Rect& r, std::int64_t x, std::int64_t y) {
  return r.x <= x && x < r.Right() && r.y <= y && y < r.Bottom();
}

bool DisplaySet() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// Reads one zone entry: width and height u32, x and y i32; a value of
// another type counts as 0.
std::optional<geom::Rect> ZoneOf(const dbus::Value& entry) {
  if (entry.items.size() != 4) return std::nullopt;
  const std::uint32_t w = entry.items[0].U32().value_or(0);
  const std::uint32_t h = entry.items[1].U32().value_or(0);
  const std::int32_t x = entry.items[2].I32().value_or(0);
  const std::int32_t y = entry.items[3].I32().value_or(0);
  // A monitor wider than the 32-bit desktop cannot be placed on it.
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return std::nullopt;
  return geom::Rect{x, y, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
}

}  // namespace

base::Result<void> WlZones::Update(Portal& portal, const std::string& session) {
  auto results = portal.Request(
      kPortalShortTimeout, kInputCapture, "GetZones", [session](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "oa{sv}", session.c_str(), 1, "handle_token", "s", token.c_str());
      });
  if (!results) return base::Fail(i18n::Errf("화면 영역을 받지 못했습니다: %w", results.error()));
  std::vector<geom::Rect> zones;
  if (auto it = results->find("zones"); it != results->end() && it->second.type == 'a') {
    for (const dbus::Value& entry : it->second.items) {
      if (auto r = ZoneOf(entry)) zones.push_back(*r);
    }
  }
  std::uint32_t set = 0;
  if (auto it = results->find("zone_set"); it != results->end()) set = it->second.U32().value_or(0);
  WlLog("zones %d set %d", zones.size(), set);
  if (!zones.empty()) Set(std::move(zones), set);
  return {};
}

void WlZones::Set(std::vector<geom::Rect> zones, std::uint32_t zone_set) {
  std::lock_guard lock(mu_);
  set_ = zone_set;
  ox_ = oy_ = 0;
  size_t primary = 0;
  for (size_t i = 0; i < zones.size(); ++i) {
    if (Holds(zones[i], 0, 0)) {
      primary = i;
      break;
    }
  }
  if (!zones.empty()) {
    ox_ = zones[primary].x;
    oy_ = zones[primary].y;
    if (primary != 0) {
      geom::Rect p = zones[primary];
      zones.erase(zones.begin() + static_cast<std::ptrdiff_t>(primary));
      zones.insert(zones.begin(), p);
    }
  }
  zones_ = std::move(zones);
}

geom::Desktop WlZones::Desktop() const {
  std::lock_guard lock(mu_);
  std::vector<geom::Rect> out;
  out.reserve(zones_.size());
  for (geom::Rect r : zones_) {
    // The offset is one zone's corner, so the difference fits in 64 bits;
    // clamp what would leave the 32-bit desktop.
    const std::int64_t x = std::int64_t{r.x} - ox_;
    const std::int64_t y = std::int64_t{r.y} - oy_;
    r.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
    r.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX));
    out.push_back(r);
  }
  return geom::Desktop(std::move(out));
}

std::uint32_t WlZones::ZoneSet() const {
  std::lock_guard lock(mu_);
  return set_;
}

geom::Point WlZones::Offset() const {
  std::shared_ptr<const X11Session> x11;
  {
    std::lock_guard lock(mu_);
    if (!zones_.empty() || !DisplaySet()) return geom::Point{ox_, oy_};
    x11 = x11_;
  }
  return x11 ? x11->Origin() : geom::Point{0, 0};
}

void WlZones::SetX11(std::shared_ptr<const X11Session> session) {
  std::lock_guard lock(mu_);
  x11_ = std::move(session);
}

geom::Point WlZones::EdgePoint(std::int32_t x, std::int32_t y) const {
  const geom::Desktop d = Desktop();
  if (d.Size() == 0) return geom::Point{x, y};
  for (const geom::Rect& r : d) {
    if (Holds(r, x, y)) return geom::Point{x, y};
  }
  return d.Nearest(x, y);
}

geom::Desktop WaylandZones(const WaylandState& state) { return state.zones.Desktop(); }

std::optional<base::Duration> WaylandIdleTime() {
  auto conn = dbus::Conn::Open(dbus::BusKind::kSession);
  if (!conn) return std::nullopt;
  constexpr dbus::Method kMutter{"org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                                 "org.gnome.Mutter.IdleMonitor", "GetIdletime"};
  constexpr dbus::Method kScreenSaver{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.ScreenSaver", "GetSessionIdleTime"};
  if (auto reply = conn->Call(kMutter, std::nullopt, "")) {
    if (auto values = reply->ReadValues(); values && !values->empty() && (*values)[0].type == 't') {
      return std::chrono::milliseconds((*values)[0].u);
    }
  }
  if (auto reply = conn->Call(kScreenSaver, std::nullopt, "")) {
    if (auto s = reply->ReadU32()) return std::chrono::seconds(*s);
  }
  return std::nullopt;
}

}  // namespace platform
