// Binding the platform into app::Options: a dry run never reaches the
// display; a real run gets every operation the platform has.
#include "platform/linux/bind_linux.h"

#define FUSE_USE_VERSION 34
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/fake_capture.h"
#include "fakes/files.h"
#include "fakes/recording_desktop.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/dry/capture.h"
#include "platform/dry/injector.h"
#include "platform/linux/clipboard_adapter_linux.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/process_linux.h"
#include "platform/linux/system_info_linux.h"
#include "platform/linux/vfile_mount_linux.h"
#include "platform/x11/capture_linux.h"
#include "platform/xvfb.h"

namespace {

namespace fs = std::filesystem;

using testing_env::ScopedEnv;

// Listens where an X client looks for display :N (the abstract socket and
// the file in /tmp/.X11-unix), so a test can see whether anything tried to
// open that display. Nothing answers: a client that connects waits until its
// connection is accepted and closed.
class XSentinel {
 public:
  XSentinel() {
    // The program ignores SIGPIPE from its first step; do the same here, as an
    // X client whose connection the sentinel closes may still write to it.
    std::signal(SIGPIPE, SIG_IGN);
    mkdir("/tmp/.X11-unix", 01777);
    for (int n = 900; n < 1000 && number_ < 0; ++n) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(path.c_str(), F_OK) == 0) continue;
      const int abstract = Listen(path, true);
      if (abstract < 0) continue;
      const int file = Listen(path, false);
      if (file < 0) {
        close(abstract);
        continue;
      }
      fds_[0] = abstract;
      fds_[1] = file;
      path_ = path;
      number_ = n;
    }
  }
  ~XSentinel() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
    if (!path_.empty()) unlink(path_.c_str());
  }
  bool Ok() const { return number_ >= 0; }
  std::string Display() const { return ":" + std::to_string(number_); }

  // Whether a client is waiting to connect, after up to `wait_ms`.
  bool Knocked(int wait_ms = 0) {
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    return poll(p, 2, wait_ms) > 0;
  }
  // Accepts and closes every waiting connection: the client then fails.
  void Refuse() {
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, 0) > 0) {
        const int c = accept(fd, nullptr, nullptr);
        if (c < 0) break;
        close(c);
      }
    }
  }

 private:
  static int Listen(const std::string& path, bool abstract) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    const socklen_t len =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 8) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int number_ = -1;
  int fds_[2] = {-1, -1};
  std::string path_;
};

// A desktop that offers everything, and a capture, so the test sees what
// Bind replaces.
app::settings::Options Stale() {
  app::settings::Options o;
  fakes::DesktopOffers all;
  all.monitors = all.arrange = all.cursor = all.awake = all.shutdown = all.task_manager = all.title = true;
  o.Desk = std::make_shared<fakes::RecordingDesktop>(all);
  o.Capture = std::make_shared<fakes::FakeCapture>();
  return o;
}

bool MountedAt(const fs::path& folder) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" " + folder.string() + " ") != std::string::npos) return true;
  }
  return false;
}

// Whether this process can mount a FUSE file system on `folder` and take it
// down again, found out with libfuse itself rather than by the program's
// own judgement of the machine: where it can, a real run has the virtual
// files.
bool FuseMountsHere(const fs::path& folder) {
  char name[] = "kp-bind-test";
  char* argv[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  const fuse_lowlevel_ops ops{};
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  fuse_opt_free_args(&args);
  if (se == nullptr) return false;
  const bool mounted = fuse_session_mount(se, folder.c_str()) == 0;
  if (mounted) fuse_session_unmount(se);
  fuse_session_destroy(se);
  return mounted && !MountedAt(folder);
}

TEST(Bind, ADryRunOpensTheDisplayOnlyForTheMonitorList) {
  XSentinel x;
  ASSERT_TRUE(x.Ok()) << "no free display number for the sentinel";
  ScopedEnv env;
  env.Unset("KESTRELPASS_BACKEND").Unset("WAYLAND_DISPLAY").Unset("XDG_SESSION_TYPE").Unset("KESTRELPASS_DRY_MONITORS");
  env.Set("DISPLAY", x.Display());

  for (const bool gui : {false, true}) {
    app::settings::Options o = Stale();
    platform::Bind(o, {.dry = true, .gui = gui});

    ASSERT_NE(dynamic_cast<platform::DryCapture*>(o.Capture.get()), nullptr);
    EXPECT_NE(dynamic_cast<platform::DryInjector*>(o.Injector.get()), nullptr);
    std::stop_source stopped;
    stopped.request_stop();
    struct NoHandler : input::Handler {
      bool OnMouseMove(int32_t, int32_t) override { return false; }
      bool OnMouseButton(input::Button, bool) override { return false; }
      bool OnWheel(int32_t, int32_t) override { return false; }
      bool OnKey(const input::Key&, bool) override { return false; }
      void ReturnHome() override {}
    } handler;
    EXPECT_TRUE(o.Capture->Run(handler, stopped.get_token()));
    o.Capture->Grab(5, 5);
    o.Capture->Warp(5, 5);
    o.Capture->SetHotkey(1, 0x70045);
    ASSERT_TRUE(o.Desk);
    desktop::Desktop& d = *o.Desk;
    ASSERT_TRUE(d.CanListMonitors());
    EXPECT_FALSE(d.CanArrangeMonitors());

    // What reads the system but not the desktop is there.
    EXPECT_EQ(o.OSName, platform::OSName());
    EXPECT_EQ(d.DownloadsDir(), platform::DownloadsDir());
    EXPECT_TRUE(d.DiskFree("/").has_value());
    EXPECT_EQ(d.FrontApp(), "");
    EXPECT_EQ(d.CanSetTitle(), !gui);
    // Linux asks no permission for input, in either mode.
    EXPECT_FALSE(d.CanAskTrust());
    EXPECT_TRUE(d.Trusted());

    // What would reach the desktop is not.
    EXPECT_FALSE(d.CanReadCursor());
    EXPECT_FALSE(d.Clipboard());
    EXPECT_FALSE(d.CanKeepAwake());
    EXPECT_FALSE(d.CanShutdown() || d.CanOpenTaskManager());
    EXPECT_FALSE(d.CanPublishVirtual() || d.Dragger());
    EXPECT_FALSE(x.Knocked());

    // The monitor list is read from the display; a display that answers
    // nothing leaves the made-up monitor.
    geom::Desktop got;
    std::thread asker([&] { got = d.Monitors(); });
    EXPECT_TRUE(x.Knocked(20000));
    x.Refuse();
    asker.join();
    EXPECT_EQ(got, (geom::Desktop{geom::Rect{0, 0, 1920, 1080}}));
  }
}

TEST(Bind, ADryRunShowsTheRealMonitorsOfItsDesktop) {
  ScopedEnv env;
  env.Unset("KESTRELPASS_BACKEND").Unset("WAYLAND_DISPLAY").Unset("XDG_SESSION_TYPE").Unset("KESTRELPASS_DRY_MONITORS");
  env.Unset("DISPLAY");
  {
    app::settings::Options o;
    platform::Bind(o, {.dry = true});
    ASSERT_TRUE(o.Desk && o.Desk->CanListMonitors());
    EXPECT_EQ(o.Desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1920, 1080}})) << "without a desktop";
    EXPECT_FALSE(o.Desk->CanArrangeMonitors());
  }
  auto xvfb = testing_x11::Xvfb::Start({}, "1280x1024x24");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not available";
  app::settings::Options o;
  platform::Bind(o, {.dry = true});
  ASSERT_TRUE(o.Desk && o.Desk->CanListMonitors());
  EXPECT_EQ(o.Desk->Monitors(), (geom::Desktop{geom::Rect{0, 0, 1280, 1024}}));
  EXPECT_FALSE(o.Desk->CanArrangeMonitors());
}

TEST(Bind, ADryRunTakesItsMonitorsFromTheEnvironment) {
  ScopedEnv env;
  env.Unset("DISPLAY").Unset("WAYLAND_DISPLAY").Set("KESTRELPASS_DRY_MONITORS", "0,0,1920,1080;1920,0,1280,1024");
  app::settings::Options o;
  platform::Bind(o, {.dry = true});
  const geom::Desktop two{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  ASSERT_TRUE(o.Desk);
  EXPECT_EQ(o.Desk->Monitors(), two);
  // Arrangement changes the made-up list that Monitors reads.
  ASSERT_TRUE(o.Desk->CanArrangeMonitors());
  ASSERT_TRUE(o.Desk->ArrangeMonitors({geom::MonitorMove{{1920, 0, 1280, 1024}, 1920, 56}}));
  EXPECT_EQ(o.Desk->Monitors(), (geom::Desktop{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}}));
}

// A run on the real desktop. It changes the environment and mounts the
// virtual files, so it runs in a child process of its own.
TEST(Bind, ARealRunGetsThePlatform) {
  if (!platform::LookPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = []() -> int {
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
      }
    };
    auto xvfb = testing_x11::Xvfb::Start({}, "1280x1024x24");
    if (!xvfb) {
      std::fprintf(stderr, "failed: Xvfb did not start\n");
      return 1;
    }
    // The virtual files are mounted in a folder of the test's own.
    const fs::path tmp = testing_files::NewTempDir("kp-bind-");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.c_str(), 1);
    unsetenv("KESTRELPASS_BACKEND");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("XDG_SESSION_TYPE");
    setenv("KESTRELPASS_X11_ALLOW_XTEST", "1", 1);

    // The notice of virtual files that cannot be used, as the run tells it.
    auto told = [](const std::vector<platform::LibraryNotice>& notices, const std::string& text) {
      return std::count_if(notices.begin(), notices.end(),
                           [&](const platform::LibraryNotice& n) { return n.text == text; });
    };
    auto mentions_virtual_files = [](const std::vector<platform::LibraryNotice>& notices) {
      std::string words(
          i18n::T("⚠ 가상 파일을 쓸 수 없습니다(%v). 다른 컴퓨터에서 복사한 큰 파일 묶음은 붙여 넣을 "
                  "때가 아니라 바로 받습니다(4 GiB까지)."));
      words = words.substr(0, words.find('('));
      return std::count_if(notices.begin(), notices.end(),
                           [&](const platform::LibraryNotice& n) { return n.text.starts_with(words); });
    };

    const fs::path probe = tmp / "probe";
    fs::create_directory(probe);
    const bool fuse_here = FuseMountsHere(probe);
    std::fprintf(stderr, "FUSE mounts here: %s\n", fuse_here ? "yes" : "no");

    app::settings::Options o = Stale();
    const auto notices = platform::Bind(o, {.dry = false, .gui = false});
    check(o.Desk != nullptr, "one desktop for the run");
    check(mentions_virtual_files(notices) == (fuse_here ? 0 : 1),
          "the virtual files are named once exactly when they cannot be used");
    if (!o.Desk) return failures;
    desktop::Desktop& d = *o.Desk;
    check(dynamic_cast<platform::X11Capture*>(o.Capture.get()) != nullptr, "x11 capture");
    check(o.Injector && dynamic_cast<platform::NopInjector*>(o.Injector.get()) == nullptr, "x11 injector");
    check(d.CanListMonitors() && d.Monitors() == geom::Desktop{geom::Rect{0, 0, 1280, 1024}}, "monitors");
    if (o.Injector) o.Injector->MoveTo(70, 80);
    check(d.CanReadCursor() && testing_x11::WaitFor([&] {
            return d.CursorPos() == geom::Point{70, 80};
          }),
          "injected move seen by CursorPos");
    auto* clip = dynamic_cast<platform::Clipboard*>(d.Clipboard());
    check(clip != nullptr, "clipboard, the desktop's own");
    if (clip != nullptr) {
      check(static_cast<bool>(clip->WriteText("bound")), "clipboard write");
      auto text = clip->ReadText(0);
      check(text && text->ok && text->text == "bound", "clipboard read");
    }
    check(d.CanKeepAwake() && d.CanShutdown(), "desktop operations");
    check(d.CanSetTitle() && !d.CanAskTrust(), "console mode");
    check(d.CanOpenTaskManager(), "task manager");
    check(d.CanArrangeMonitors() == platform::LookPath("xrandr").has_value(),
          "monitor moves exactly when xrandr is there");
    check(d.CanPublishVirtual() == fuse_here, "virtual files exactly where FUSE works");
    // Not offered by this platform yet.
    check(d.Dragger() == nullptr && !d.LazyPaste(), "missing operations left empty");
    check(o.OSName == platform::OSName(), "system name");

    // Without xrandr on PATH at start, monitors are never moved, and a
    // binding left from before is replaced.
    o.Desk->Close();
    o = Stale();
    setenv("PATH", "/nonexistent", 1);
    const auto without = platform::Bind(o, {.dry = false, .gui = true});
    check(o.Desk && !o.Desk->CanSetTitle() && !o.Desk->CanAskTrust() && o.Desk->Trusted(), "window mode");
    check(o.Desk && !o.Desk->CanArrangeMonitors(), "no monitor moves without xrandr");
    check(o.Desk && !o.Desk->CanPublishVirtual(), "no virtual files without fusermount");
    if (const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC); dev >= 0) {
      ::close(dev);
      const std::string line = platform::VirtualFilesNotice(
                                   i18n::Errf("fusermount3 프로그램이 없습니다. 'sudo apt install fuse3'로 설치하세요"))
                                   .text;
      check(told(without, line) == 1 && mentions_virtual_files(without) == 1,
            "the missing fusermount3 named once, with its package");
    }
    if (o.Desk) o.Desk->Close();
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return failures;
  };
  EXPECT_EXIT(std::_Exit(body()), ::testing::ExitedWithCode(0), "");
}

// The virtual files are used only when they are usable and mount; when
// not, the reason is answered for the user's notice.
TEST(Bind, VirtualFilesOnlyWhenTheirMountWorks) {
  struct Case {
    bool usable;
    bool mounts;
    const char* why;  // empty: bound
  } cases[] = {{false, true, "not usable"}, {true, false, "no mount"}, {true, true, ""}};
  for (const Case& c : cases) {
    int mounts = 0;
    const base::Result<void> usable = c.usable ? base::Result<void>{} : base::Fail(base::Error("not usable"));
    const auto bound = platform::UseVirtualFiles(usable, [&]() -> base::Result<void> {
      ++mounts;
      if (!c.mounts) return base::Fail(base::Error("no mount"));
      return {};
    });
    EXPECT_EQ(bound ? std::string() : bound.error().Text(), c.why);
    EXPECT_EQ(mounts, c.usable ? 1 : 0);
  }
}

}  // namespace
