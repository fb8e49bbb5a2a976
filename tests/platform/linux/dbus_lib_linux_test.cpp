#include "platform/linux/dbus_lib_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/dbus_linux.h"

namespace {

// The binding step on its own: the library is found by the first name that
// opens, every function the program calls must be in it, and a computer
// without it gets a bus error that says D-Bus is not available.
TEST(SdBusLib, BindsFromTheFirstNameThatOpens) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool ok;
    const char* says;  // a part of the error's text
  };
  const Case cases[] = {
      {"the program's own names", platform::dbus::kSdBusNames, true, ""},
      {"a missing name before the real one", {"libkp-missing.so.0", "libsystemd.so.0"}, true, ""},
      {"no such library", {"libkp-missing.so.0"}, false, "libkp-missing.so.0"},
      {"a library without sd-bus", {"libc.so.6"}, false, "sd_bus_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bound = platform::dbus::TryBindSdBus(c.names);
    if (c.ok) {
      EXPECT_TRUE(bound) << bound.error().Text();
      continue;
    }
    ASSERT_FALSE(bound);
    EXPECT_TRUE(bound.error().Is(platform::dbus::kErrBus));
    EXPECT_NE(bound.error().Text().find("D-Bus is not available"), std::string::npos) << bound.error().Text();
    EXPECT_NE(bound.error().Text().find(c.says), std::string::npos) << bound.error().Text();
  }
  // This computer has libsystemd: the program's own binding holds.
  EXPECT_TRUE(platform::dbus::LoadSdBus());
}

}  // namespace
