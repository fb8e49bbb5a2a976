// What binding does the same on every system: the dry stand-ins, and
// clearing what an earlier binding left.
#include "platform/bind.h"

#include <gtest/gtest.h>

#include "fakes/recording_desktop.h"

namespace platform {
namespace {

using fakes::RecordingDesktop;

TEST(ClearDesktop, EmptiesTheDesktopAndWhatCameFromIt) {
  app::settings::Options o;
  o.Desk = std::make_shared<RecordingDesktop>(RecordingDesktop::Offers{.monitors = true, .awake = true});
  BindDryStandIns(o, "");
  ASSERT_TRUE(o.Desk && o.Injector);
  ClearDesktop(o);
  EXPECT_FALSE(o.Desk || o.Capture || o.Injector);
}

}  // namespace
}  // namespace platform
