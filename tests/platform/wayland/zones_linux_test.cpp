#include "platform/wayland/zones_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/linux/fake_portal_linux.h"
#include "platform/linux/portal_linux.h"
#include "platform/wayland/wayland_linux.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_bus::FakeIdle;
using testing_bus::FakePortal;

// Unsets DISPLAY while it lives: without zones the offset would otherwise
// come from an X server.
class NoDisplay {
 private:
  testing_env::ScopedEnv env_{"DISPLAY", nullptr};
};

TEST(WlZonesTest, PrimaryZoneOffsetAndDesktop) {
  NoDisplay no_display;
  struct Case {
    const char* name;
    std::vector<geom::Rect> zones;
    geom::Point offset;
    std::vector<geom::Rect> desktop;
  };
  const std::vector<Case> cases = {
      {"side by side",
       {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}},
       {0, 0},
       {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}}},
      {"primary second",
       {{-1920, 0, 1920, 1080}, {0, 0, 2560, 1440}},
       {0, 0},
       {{0, 0, 2560, 1440}, {-1920, 0, 1920, 1080}}},
      {"none at the origin",
       {{100, 100, 1920, 1080}, {2020, 100, 1280, 1024}},
       {100, 100},
       {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}},
  };
  WaylandState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.zones.Set(c.zones, 3);
    EXPECT_EQ(state.zones.Offset(), c.offset);
    EXPECT_EQ(state.zones.Desktop(), geom::Desktop(c.desktop));
    EXPECT_EQ(WaylandZones(state), geom::Desktop(c.desktop));
    EXPECT_EQ(state.zones.ZoneSet(), 3u);
  }
}

TEST(WlZonesTest, EdgePoints) {
  NoDisplay no_display;
  WlZones zones;
  zones.Set({{0, 0, 1920, 1080}}, 0);
  struct Case {
    geom::Point in, want;
  };
  for (const Case& c : {Case{{100, 100}, {100, 100}}, Case{{-5, 500}, {0, 500}}, Case{{1920, 540}, {1919, 540}},
                        Case{{3000, -40}, {1919, 0}}}) {
    EXPECT_EQ(zones.EdgePoint(c.in.x, c.in.y), c.want) << c.in.x << "," << c.in.y;
  }
}

TEST(WlZonesTest, GetZonesKeepsTheEarlierZonesWhenNoneIsUsable) {
  NoDisplay no_display;
  testing_bus::PrivateBus bus(testing_bus::Kind::kSession);
  ASSERT_TRUE(bus.Ok());
  FakePortal fake(bus.Address());
  ASSERT_TRUE(fake.Ok());
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  const std::string session = "/org/freedesktop/portal/desktop/session/a/b";
  WlZones zones;

  fake.SetZones({{1920, 1080, -1920, 0}, {0, 1080, 0, 0}, {2560, 1440, 0, 0}}, 9);
  ASSERT_TRUE(zones.Update(**portal, session).has_value());
  EXPECT_EQ(zones.Desktop(), (geom::Desktop{{0, 0, 2560, 1440}, {-1920, 0, 1920, 1080}}));
  EXPECT_EQ(zones.ZoneSet(), 9u);
  EXPECT_NE(fake.ArgsOf("GetZones").at(0).find(session + "|[handle_token="), std::string::npos);

  fake.SetZones({{0, 1080, 0, 0}, {1920, 0, 1920, 0}}, 10);
  ASSERT_TRUE(zones.Update(**portal, session).has_value());
  EXPECT_EQ(zones.Desktop(), (geom::Desktop{{0, 0, 2560, 1440}, {-1920, 0, 1920, 1080}}));

  FakePortal::Answer failed;
  failed.code = 2;
  fake.SetAnswer("GetZones", failed);
  auto got = zones.Update(**portal, session);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find(i18n::T("포털 요청이 실패했습니다")), std::string::npos) << got.error().Text();
}

TEST(WlIdleTest, FromTheIdleMonitorOrTheScreenSaver) {
  struct Case {
    const char* name;
    std::optional<FakeIdle::What> service;
    uint64_t value;
    std::optional<base::Duration> want;
  };
  const std::vector<Case> cases = {
      {"mutter", FakeIdle::What::kMutter, 1500, std::chrono::milliseconds(1500)},
      {"screen saver", FakeIdle::What::kScreenSaver, 7, std::chrono::seconds(7)},
      {"neither", std::nullopt, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_bus::PrivateBus bus(testing_bus::Kind::kSession);
    ASSERT_TRUE(bus.Ok());
    std::optional<FakeIdle> idle;
    if (c.service) {
      idle.emplace(bus.Address(), *c.service, c.value);
      ASSERT_TRUE(idle->Ok());
    }
    EXPECT_EQ(WaylandIdleTime(), c.want);
  }
}

}  // namespace
}  // namespace platform
