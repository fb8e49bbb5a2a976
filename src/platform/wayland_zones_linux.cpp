#include "platform/wayland_zones_linux.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "i18n/i18n.h"
#include "platform/portal_linux.h"
#include "platform/wayland_linux.h"
#include "platform/x11_query_linux.h"

namespace platform {
namespace {

struct Zones {
  std::mutex mu;
  std::vector<geom::Rect> zones;  // Guarded by mu.
  std::uint32_t set = 0;          // Guarded by mu.
  std::int32_t ox = 0;            // Guarded by mu.
  std::int32_t oy = 0;            // Guarded by mu.
};

Zones& State() {
  static Zones* zones = new Zones();  // Never destroyed: used by tasks up to exit.
  return *zones;
}

bool Holds(const geom::Rect& r, std::int64_t x, std::int64_t y) {
  return r.x <= x && x < r.Right() && r.y <= y && y < r.Bottom();
}

bool DisplaySet() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// Reads one zone entry: width and height u32, x and y i32; a value of
// another type counts as 0.
std::optional<geom::Rect> ZoneOf(const PortalValue& entry) {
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

base::Result<void> WlZonesUpdate(Portal& portal, const std::string& session) {
  auto results = portal.Request(
      kPortalShortTimeout, kInputCapture, "GetZones", [session](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "oa{sv}", session.c_str(), 1, "handle_token", "s", token.c_str());
      });
  if (!results) return base::Fail(i18n::Errf("화면 영역을 받지 못했습니다: %w", results.error()));
  std::vector<geom::Rect> zones;
  if (auto it = results->find("zones"); it != results->end() && it->second.type == 'a') {
    for (const PortalValue& entry : it->second.items) {
      if (auto r = ZoneOf(entry)) zones.push_back(*r);
    }
  }
  std::uint32_t set = 0;
  if (auto it = results->find("zone_set"); it != results->end()) set = it->second.U32().value_or(0);
  WlLog("zones %d set %d", zones.size(), set);
  if (!zones.empty()) WlSetZones(std::move(zones), set);
  return {};
}

void WlSetZones(std::vector<geom::Rect> zones, std::uint32_t zone_set) {
  Zones& z = State();
  std::lock_guard lock(z.mu);
  z.set = zone_set;
  z.ox = z.oy = 0;
  size_t primary = 0;
  for (size_t i = 0; i < zones.size(); ++i) {
    if (Holds(zones[i], 0, 0)) {
      primary = i;
      break;
    }
  }
  if (!zones.empty()) {
    z.ox = zones[primary].x;
    z.oy = zones[primary].y;
    if (primary != 0) {
      geom::Rect p = zones[primary];
      zones.erase(zones.begin() + static_cast<std::ptrdiff_t>(primary));
      zones.insert(zones.begin(), p);
    }
  }
  z.zones = std::move(zones);
}

geom::Desktop WlDesktop() {
  Zones& z = State();
  std::lock_guard lock(z.mu);
  std::vector<geom::Rect> out;
  out.reserve(z.zones.size());
  for (geom::Rect r : z.zones) {
    // The offset is one zone's corner, so the difference fits in 64 bits;
    // clamp what would leave the 32-bit desktop.
    const std::int64_t x = std::int64_t{r.x} - z.ox;
    const std::int64_t y = std::int64_t{r.y} - z.oy;
    r.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, INT32_MIN, INT32_MAX));
    r.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, INT32_MIN, INT32_MAX));
    out.push_back(r);
  }
  return geom::Desktop(std::move(out));
}

std::uint32_t WlZoneSet() {
  Zones& z = State();
  std::lock_guard lock(z.mu);
  return z.set;
}

geom::Point WlOffset() {
  Zones& z = State();
  {
    std::lock_guard lock(z.mu);
    if (!z.zones.empty() || !DisplaySet()) return geom::Point{z.ox, z.oy};
  }
  return X11Origin();
}

geom::Point WlEdgePoint(std::int32_t x, std::int32_t y) {
  const geom::Desktop d = WlDesktop();
  if (d.Size() == 0) return geom::Point{x, y};
  for (const geom::Rect& r : d) {
    if (Holds(r, x, y)) return geom::Point{x, y};
  }
  return d.Nearest(x, y);
}

geom::Desktop WaylandZones() { return WlDesktop(); }

std::optional<base::Duration> WaylandIdleTime() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return std::nullopt;
  std::optional<base::Duration> idle;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, &reply, "") >= 0) {
    uint64_t ms = 0;
    if (sd_bus_message_read(reply, "t", &ms) >= 0) idle = std::chrono::milliseconds(ms);
  }
  reply = sd_bus_message_unref(reply);
  if (!idle && sd_bus_call_method(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                  "org.freedesktop.ScreenSaver", "GetSessionIdleTime", nullptr, &reply, "") >= 0) {
    uint32_t s = 0;
    if (sd_bus_message_read(reply, "u", &s) >= 0) idle = std::chrono::seconds(s);
  }
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return idle;
}

}  // namespace platform
