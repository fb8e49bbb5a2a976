#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "i18n/i18n.h"
#include "platform/wayland/zones_linux.h"
#include "platform/x11/session_linux.h"
#include "platform/xvfb.h"
// X headers last.
#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "platform/x11/lib_linux.h"

namespace {

// The translated text of a format up to its last argument (%v), which holds
// the loader's own words; the arguments before it filled in.
template <class... A>
std::string Prefix(std::string_view format, const A&... args) {
  const std::string mark = "\x01";
  const std::string t = i18n::Tf(format, args..., mark);
  return t.substr(0, t.find(mark));
}

// A required library that does not open is named once, under the file that
// is missing (the name its package installs), with the Debian package that
// brings it where it is known, and the loader's words without the file.
TEST(X11Binding, MissingLibrariesAndFunctionsAreReported) {
  const std::string_view with_package = "%s 라이브러리를 찾을 수 없습니다. 'sudo apt install %s'로 설치하세요(%v)";
  struct Case {
    std::string name;
    void (*change)(platform::X11LibNames&);
    std::string prefix;
    // The library that did not open, under the name tried first.
    std::optional<platform::X11Library> not_opened;
    std::string file;
  };
  const Case cases[] = {
      {"libX11 under a name no package installs",
       [](platform::X11LibNames& n) {
         n.x11 = {"libkp-none-1.so", "libkp-none-2.so"};
       },
       Prefix("%s 라이브러리를 찾을 수 없습니다(%v)", std::string("libkp-none-1.so")), platform::X11Library::kX11,
       "libkp-none-1.so"},
      {"libX11 with its package",
       [](platform::X11LibNames& n) {
         n.x11 = {"/kp-none/libX11.so.6", "libkp-none-2.so"};
       },
       Prefix(with_package, std::string("libX11.so.6"), std::string("libx11-6")), platform::X11Library::kX11,
       "/kp-none/libX11.so.6"},
      {"libXtst", [](platform::X11LibNames& n) { n.xtst = {"libkp-none.so"}; },
       Prefix("libXtst를 찾을 수 없습니다. 'sudo apt install libxtst6'로 설치하세요(%v)"), platform::X11Library::kXtst,
       "libkp-none.so"},
      {"libXi", [](platform::X11LibNames& n) { n.xi = {"libkp-none.so"}; },
       Prefix("libXi를 찾을 수 없습니다. 'sudo apt install libxi6'로 설치하세요(%v)"), platform::X11Library::kXi,
       "libkp-none.so"},
      // An optional library that opens but lacks a function fails the whole binding.
      {"libXrandr without XRRGetMonitors", [](platform::X11LibNames& n) { n.xrandr = {"libXext.so.6"}; },
       Prefix("X11 기능을 불러오지 못했습니다: %v"), std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::X11LibNames names;
    c.change(names);
    platform::X11Lib lib;
    auto r = platform::BindX11(names, lib);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text().find("libkp-none"), r.error().Text().rfind("libkp-none")) << "named twice";
    EXPECT_TRUE(r.error().Text().starts_with(c.prefix)) << r.error().Text() << "\n" << c.prefix;
    EXPECT_GT(r.error().Text().size(), c.prefix.size()) << "the loader's words are missing";
    if (!c.not_opened) {
      EXPECT_TRUE(lib.not_opened.empty());
      continue;
    }
    // Named once: the loader's words name neither this file nor a later name.
    EXPECT_EQ(r.error().Text().find("libkp-none-2.so"), std::string::npos) << r.error().Text();
    EXPECT_EQ(r.error().Text().find(c.file, c.prefix.size()), std::string::npos) << r.error().Text();
    ASSERT_EQ(lib.not_opened.size(), 1u);
    EXPECT_EQ(lib.not_opened[0].library, *c.not_opened);
    EXPECT_EQ(lib.not_opened[0].file, c.file);
  }
}

// The loader's words are those about the name its package installs, not
// about a development name tried after it.
TEST(X11Binding, TheFirstNamesFailureIsTold) {
  testing_files::TempDir dir;
  const std::string broken = (dir.Path() / "libX11.so.6").string();
  testing_files::WriteFile(broken, "");
  platform::X11LibNames names;
  names.x11 = {broken, "libkp-none.so"};
  platform::X11Lib lib;
  auto r = platform::BindX11(names, lib);
  ASSERT_FALSE(r);
  const std::string text = r.error().Text();
  EXPECT_TRUE(text.starts_with(Prefix("%s 라이브러리를 찾을 수 없습니다. 'sudo apt install %s'로 설치하세요(%v)",
                                      std::string("libX11.so.6"), std::string("libx11-6"))))
      << text;
  EXPECT_NE(text.find("file too short"), std::string::npos) << text;
  EXPECT_EQ(text.find("libkp-none.so"), std::string::npos) << text;
}

TEST(X11Binding, OptionalLibrariesThatDoNotOpenAreSkipped) {
  platform::X11LibNames names;
  names.xrandr = {"libkp-none.so"};
  names.xfixes = {"libkp-none.so"};
  names.xext = {"libkp-none.so"};
  platform::X11Lib lib;
  ASSERT_TRUE(platform::BindX11(names, lib));
  EXPECT_NE(lib.XOpenDisplay, nullptr);
  EXPECT_NE(lib.XTestFakeKeyEvent, nullptr);
  EXPECT_EQ(lib.XRRGetMonitors, nullptr);
  EXPECT_EQ(lib.XFixesHideCursor, nullptr);
  EXPECT_EQ(lib.DPMSInfo, nullptr);
  // Each is noted, for the run to say what that turns off.
  ASSERT_EQ(lib.not_opened.size(), 3u);
  EXPECT_EQ(lib.not_opened[0].library, platform::X11Library::kXrandr);
  EXPECT_EQ(lib.not_opened[1].library, platform::X11Library::kXfixes);
  EXPECT_EQ(lib.not_opened[2].library, platform::X11Library::kXext);
  for (const platform::X11Missing& m : lib.not_opened) EXPECT_EQ(m.file, "libkp-none.so");
  // All there: nothing noted.
  platform::X11Lib all;
  ASSERT_TRUE(platform::BindX11(platform::X11LibNames{}, all));
  EXPECT_TRUE(all.not_opened.empty());
}

// The injector's XCB route binds all together or not at all: without any one
// of its three libraries, or with one that lacks a function, none of its
// functions is set, and the injector keeps to libXtst.
TEST(X11Binding, TheXcbRouteIsAllOrNothing) {
  using Names = platform::X11LibNames;
  struct Case {
    const char* name;
    std::vector<std::string> Names::*list;
    const char* file;
  };
  const Case cases[] = {
      {"no libX11-xcb", &Names::x11_xcb, "libkp-none.so"},
      {"no libxcb", &Names::xcb, "libkp-none.so"},
      {"no libxcb-xtest", &Names::xcb_xtest, "libkp-none.so"},
      {"libxcb-xtest without its functions", &Names::xcb_xtest, "libxcb.so.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Names names;
    names.*c.list = {c.file};
    platform::X11Lib lib;
    ASSERT_TRUE(platform::BindX11(names, lib));
    EXPECT_NE(lib.XTestFakeKeyEvent, nullptr);
    EXPECT_EQ(lib.XGetXCBConnection, nullptr);
    EXPECT_EQ(lib.xcb_flush, nullptr);
    EXPECT_EQ(lib.xcb_get_extension_data, nullptr);
    EXPECT_EQ(lib.xcb_test_fake_input, nullptr);
    EXPECT_EQ(lib.xcb_test_id, nullptr);
  }
  platform::X11Lib all;
  ASSERT_TRUE(platform::BindX11(platform::X11LibNames{}, all));
  if (!all.XGetXCBConnection) GTEST_SKIP() << "libX11-xcb, libxcb or libxcb-xtest is not installed";
  EXPECT_NE(all.xcb_flush, nullptr);
  EXPECT_NE(all.xcb_get_extension_data, nullptr);
  EXPECT_NE(all.xcb_test_fake_input, nullptr);
  EXPECT_NE(all.xcb_test_id, nullptr);
}

TEST(X11Monitors, PrimaryFirstThenTheOthersInOrder) {
  using platform::X11Monitor;
  struct Case {
    std::string name;
    std::vector<X11Monitor> in;
    std::vector<geom::Rect> want;
  };
  const geom::Rect a{0, 0, 1920, 1080}, b{1920, 0, 2560, 1440}, c{-1280, 0, 1280, 1024};
  const Case cases[] = {
      {"primary first already", {{a, true}, {b, false}}, {a, b}},
      {"primary moved to the front", {{c, false}, {a, false}, {b, true}}, {b, c, a}},
      {"two primaries", {{c, false}, {a, true}, {b, true}}, {a, c, b}},
      {"empty monitors left out",
       {{geom::Rect{0, 0, 0, 1080}, true}, {a, false}, {geom::Rect{5, 5, 10, -1}, false}},
       {a}},
      {"no primary", {{c, false}, {a, false}}, {c, a}},
      {"nothing", {}, {}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(platform::PrimaryFirst(t.in), t.want);
  }
}

TEST(X11Query, WithoutDisplay) {
  testing_env::ScopedEnv env("DISPLAY", nullptr);
  auto r = platform::X11Check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), i18n::T("X 화면에 연결하지 못했습니다(DISPLAY 확인)"));
  platform::X11Session session;
  EXPECT_EQ(session.Monitors().Size(), 0u);
  EXPECT_EQ(session.Desktop().Size(), 0u);
  EXPECT_FALSE(session.CursorPos());
  EXPECT_FALSE(session.WarpDirect(1, 1));
}

TEST(X11Query, OnAPrivateServer) {
  auto xvfb = testing_x11::Xvfb::Start({}, "1600x900x24");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_TRUE(platform::X11Check());
  platform::X11Session session;
  EXPECT_EQ(session.Desktop(), geom::Desktop({geom::Rect{0, 0, 1600, 900}}));
  EXPECT_EQ(session.Origin(), (geom::Point{0, 0}));
  // Zones without any of their own (XWayland) take the origin of the run's
  // session.
  platform::WlZones zones;
  zones.SetX11(std::shared_ptr<const platform::X11Session>(&session, [](const platform::X11Session*) {}));
  EXPECT_EQ(zones.Offset(), session.Origin());
  ASSERT_TRUE(session.WarpDirect(123, 456));
  EXPECT_EQ(session.CursorPos(), (geom::Point{123, 456}));

  // The server goes away and another one comes: the process lives on and
  // the query connection follows the new server.
  xvfb.reset();
  // No answer from the server that is gone. Until the next server DISPLAY
  // names none: a test running beside this one may start its own server
  // under the freed name at once, and if that server ended while the query
  // was still opening its connection to it, libX11 would end this whole
  // program (a connection gets its own exit handler only once it is open).
  unsetenv("DISPLAY");
  EXPECT_FALSE(session.CursorPos());
  auto second = testing_x11::Xvfb::Start({}, "800x600x24");
  ASSERT_TRUE(second);
  EXPECT_EQ(session.Desktop(), geom::Desktop({geom::Rect{0, 0, 800, 600}}));
  EXPECT_TRUE(session.CursorPos());
}

// A connection that died under one thread is closed by another (the query
// connection serves several tasks): libX11 keeps a dead display locked for
// the thread that met the error, and the close must not wait for it.
TEST(X11Conn, DeadConnectionClosesFromAnotherThread) {
  ASSERT_TRUE(platform::LoadX11());
  if (!platform::X11().XSetIOErrorExitHandler) GTEST_SKIP() << "libX11 before 1.8 ends the process on a lost server";
  auto xvfb = testing_x11::Xvfb::Start();
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  std::unique_ptr<platform::X11Conn> conn;
  {
#if defined(__SANITIZE_ADDRESS__)
    // Closing from another thread leaves the display's memory behind on
    // purpose.
    __lsan::ScopedDisabler keep;
#endif
    conn = platform::X11Conn::Open(xvfb->Name());
  }
  ASSERT_TRUE(conn);
  xvfb.reset();
  std::thread([&] { platform::X11().XSync(conn->Dpy(), False); }).join();
  ASSERT_TRUE(conn->Dead());
  auto closed = std::async(std::launch::async, [&] { conn.reset(); });
  if (closed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "closing the dead connection hangs";
    std::_Exit(1);  // The closing thread can never be joined.
  }
}

}  // namespace
