#include "platform/linux/lib_notice_linux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "platform/linux/backend_linux.h"

namespace {

using platform::X11Library;
using platform::X11Missing;

const X11Missing kNoX11{X11Library::kX11, "libX11.so.6"};
const X11Missing kNoXtst{X11Library::kXtst, "libXtst.so.6"};
const X11Missing kNoXrandr{X11Library::kXrandr, "libXrandr.so.2"};
const X11Missing kNoXfixes{X11Library::kXfixes, "libXfixes.so.3"};
const X11Missing kNoXext{X11Library::kXext, "libXext.so.6"};

// What each back end loses without each library: the X11 back end its
// pointer hiding, clipboard, monitor list and display power; a Wayland run
// only the clipboard of XWayland's X server, and only while it has one. The
// session services go with libsystemd on both.
TEST(LibraryNotices, EachBackEndIsToldWhatItLoses) {
  struct Want {
    std::string file, package;
    bool clipboard;
  };
  struct Case {
    const char* what;
    std::string_view backend;
    bool display;
    platform::UnboundLibraries unbound;
    std::vector<Want> want;
  };
  const Case cases[] = {
      {"X11 with everything", platform::kBackendX11, true, {}, {}},
      {"X11 without the optional libraries and libsystemd",
       platform::kBackendX11,
       true,
       {.x11 = {kNoXrandr, kNoXfixes, kNoXext}, .sd_bus = true},
       {{"libXrandr.so.2", "libxrandr2", false},
        {"libXfixes.so.3", "libxfixes3", true},
        {"libXext.so.6", "libxext6", false},
        {"libsystemd.so.0", "libsystemd0", false}}},
      {"X11 without a library it cannot run without: said by the run's own error",
       platform::kBackendX11,
       true,
       {.x11 = {kNoXtst}},
       {}},
      {"Wayland with XWayland: the clipboard",
       platform::kBackendWayland,
       true,
       {.x11 = {kNoXrandr, kNoXfixes, kNoXext}},
       {{"libXfixes.so.3", "libxfixes3", true}}},
      {"Wayland with XWayland, no libX11",
       platform::kBackendWayland,
       true,
       {.x11 = {kNoX11}},
       {{"libX11.so.6", "libx11-6", true}}},
      {"Wayland without an X server", platform::kBackendWayland, false, {.x11 = {kNoXfixes}}, {}},
      {"Wayland without libsystemd",
       platform::kBackendWayland,
       false,
       {.sd_bus = true},
       {{"libsystemd.so.0", "libsystemd0", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<platform::LibraryNotice> got = platform::LibraryNotices(c.backend, c.display, c.unbound);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(c.want[i].file);
      EXPECT_EQ(got[i].file, c.want[i].file);
      EXPECT_EQ(got[i].package, c.want[i].package);
      EXPECT_EQ(got[i].clipboard, c.want[i].clipboard);
      // One translated warning line that names the file and its package.
      EXPECT_TRUE(got[i].text.starts_with("⚠ ")) << got[i].text;
      EXPECT_NE(got[i].text.find(c.want[i].file), std::string::npos) << got[i].text;
      EXPECT_NE(got[i].text.find("sudo apt install " + c.want[i].package), std::string::npos) << got[i].text;
      EXPECT_EQ(got[i].text.find('\n'), std::string::npos) << got[i].text;
    }
  }
}

}  // namespace
