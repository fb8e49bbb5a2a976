#include "platform/linux/dbus_lib_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "platform/linux/dbus_linux.h"

namespace {

// The binding step on its own: the library is found by the first name that
// opens, every function the program calls must be in it, and a computer
// without it gets a bus error that names the library and the package that
// brings it.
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
    // The text, in the current language, around what the loader said.
    const std::string text = i18n::Tf(
        "libsystemd.so.0을 열 수 없어 D-Bus를 쓸 수 없습니다. 'sudo apt install libsystemd0'로 설치하세요(%v)", "\x01");
    const size_t cut = text.find('\x01');
    ASSERT_NE(cut, std::string::npos);
    EXPECT_TRUE(bound.error().Text().starts_with(text.substr(0, cut))) << bound.error().Text();
    EXPECT_TRUE(bound.error().Text().ends_with(text.substr(cut + 1))) << bound.error().Text();
    EXPECT_NE(bound.error().Text().find(c.says), std::string::npos) << bound.error().Text();
  }
  // This computer has libsystemd: the program's own binding holds.
  EXPECT_TRUE(platform::dbus::LoadSdBus());
}

}  // namespace
