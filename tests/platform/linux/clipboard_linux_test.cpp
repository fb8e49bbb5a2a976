#include "platform/linux/clipboard_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/clock.h"
#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/linux/desktop_linux.h"
#include "platform/linux/process_linux.h"
#include "platform/xvfb.h"

namespace {

namespace fs = std::filesystem;
using testing_x11::WaitFor;
using testing_x11::Xvfb;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kp-clip-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }
  fs::path Touch(const std::string& name) const {
    std::ofstream(path_ / name) << "x";
    return path_ / name;
  }
  fs::path Script(const std::string& name, const std::string& body) const {
    fs::path p = path_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), 0755);
    return p;
  }

 private:
  fs::path path_;
};

// ---- The text and file-list rules, over a back end that only remembers.

class MemoryBackend : public platform::ClipBackend {
 public:
  std::optional<std::string> text, uri_list;
  platform::ClipFiles files;

  uint64_t Seq() override { return 0; }
  base::Result<std::optional<std::string>> ReadText() override { return text; }
  base::Result<void> WriteText(const std::string& t) override {
    text = t;
    return {};
  }
  base::Result<std::optional<std::string>> ReadUriList() override { return uri_list; }
  base::Result<void> WriteFiles(const platform::ClipFiles& f) override {
    files = f;
    return {};
  }
};

TEST(ClipboardText, LineEndsNulBytesAndTheLimit) {
  struct Case {
    std::string raw;
    int64_t limit;
    std::optional<std::string> want;  // nothing: too big
  };
  const Case cases[] = {
      {"a\r\nb\r\n", 0, "a\nb\n"},
      {"a\rb\r", 0, "a\rb\r"},  // a CR on its own stays
      {"a\r\r\nb", 0, "a\r\nb"},
      {std::string("text\0\0", 6), 0, "text"},
      {std::string("a\0b", 3), 0, std::string("a\0b", 3)},
      {"12345", 5, "12345"},  // exactly the limit
      {"123456", 5, std::nullopt},
      {std::string(100000, 'x'), 0, std::string(100000, 'x')},  // 0: no limit
      {std::string(100000, 'x'), -1, std::string(100000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw.substr(0, 20));
    auto mem = std::make_unique<MemoryBackend>();
    mem->text = c.raw;
    platform::LinuxClipboard clip(std::move(mem));
    auto r = clip.ReadText(c.limit);
    if (!c.want) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(platform::kErrClipboardTooBig));
      EXPECT_EQ(r.error().Text(), i18n::T("클립보드 내용이 너무 큽니다"));
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
  }
  platform::LinuxClipboard empty(std::make_unique<MemoryBackend>());
  auto r = empty.ReadText(10);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

TEST(ClipboardFiles, WrittenInThreeForms) {
  struct Case {
    std::vector<std::string> paths;
    platform::ClipFiles want;
  };
  const Case cases[] = {
      {{"/home/u/a b.txt", "/tmp/x"},
       {"file:///home/u/a%20b.txt\r\nfile:///tmp/x\r\n", "copy\nfile:///home/u/a%20b.txt\nfile:///tmp/x",
        "/home/u/a b.txt\n/tmp/x"}},
      {{}, {"\r\n", "copy\n", ""}},
  };
  for (const Case& c : cases) {
    auto mem = std::make_unique<MemoryBackend>();
    auto* m = mem.get();
    platform::LinuxClipboard clip(std::move(mem));
    ASSERT_TRUE(clip.WriteFiles(c.paths));
    EXPECT_EQ(m->files.uri_list, c.want.uri_list);
    EXPECT_EQ(m->files.gnome, c.want.gnome);
    EXPECT_EQ(m->files.plain, c.want.plain);
  }
}

TEST(ClipboardFiles, FileURIEscapesAllButASafeSet) {
  EXPECT_EQ(platform::FileURI("/a-z_A.Z~0$&+,:;=@/"), "file:///a-z_A.Z~0$&+,:;=@/");
  EXPECT_EQ(platform::FileURI("/x y/%/é/#?\n"), "file:///x%20y/%25/%C3%A9/%23%3F%0A");
}

TEST(ClipboardFiles, UriListKeepsExistingFiles) {
  TempDir dir;
  const std::string a = dir.Touch("a b.txt").string(), b = dir.Touch("é#.txt").string();
  const std::string list = "# comment\r\n" + platform::FileURI(a) + "\r\n  \r\nhttp://example.com/x\n" +
                           "file://somehost" + platform::FileURI(b).substr(7) + "\n" + platform::FileURI(a + ".gone") +
                           "\nfile:///bad%2\nFILE://" + platform::FileURI(a).substr(7) + "\n" + "file:relative\n" +
                           "file:///nul%00byte";
  auto mem = std::make_unique<MemoryBackend>();
  mem->uri_list = list;
  platform::LinuxClipboard clip(std::move(mem));
  auto r = clip.ReadFiles();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{a, b, a}));
  platform::LinuxClipboard none(std::make_unique<MemoryBackend>());
  auto empty = none.ReadFiles();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// ---- The X11 selection against xclip, on a private server per test.

class X11Clipboard : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> xvfb_args = {}) {
    if (!platform::LookPath("xclip")) GTEST_SKIP() << "xclip is not installed";
    xvfb_ = Xvfb::Start(std::move(xvfb_args));
    if (!xvfb_) GTEST_SKIP() << "Xvfb is not available";
    // Tens of MiB through xclip can take long on a loaded machine.
    auto b = platform::NewX11ClipBackend(xvfb_->Name(), std::chrono::seconds(60));
    ASSERT_TRUE(b) << b.error().Text();
    backend_ = b->get();
    clip_.emplace(std::move(*b));
  }
  void TearDown() override {
    clip_.reset();
    xvfb_.reset();  // ends the xclip owners too
  }

  // Another program copies `data` as `target`.
  void XclipSet(const std::string& data, const std::string& target = "UTF8_STRING") {
    // xclip takes the selection in a child of its own, possibly after its
    // first process ended: wait for the owner to change.
    testing_x11::Driver d(xvfb_->Name());
    const Atom clipboard = XInternAtom(d.Dpy(), "CLIPBOARD", False);
    const Window before = XGetSelectionOwner(d.Dpy(), clipboard);
    platform::RunOptions o;
    o.input = data;
    o.capture_output = false;
    o.timeout = std::chrono::milliseconds(20000);
    auto r =
        platform::RunProcess({"xclip", "-display", xvfb_->Name(), "-selection", "clipboard", "-t", target, "-i"}, o);
    ASSERT_TRUE(r && r->exit_code == 0);
    ASSERT_TRUE(WaitFor([&] {
      const Window now = XGetSelectionOwner(d.Dpy(), clipboard);
      return now != None && now != before;
    }));
  }
  // Another program pastes `target`; nothing when it fails.
  std::optional<std::string> XclipGet(const std::string& target) {
    platform::RunOptions o;
    o.timeout = std::chrono::milliseconds(20000);
    auto r =
        platform::RunProcess({"xclip", "-display", xvfb_->Name(), "-selection", "clipboard", "-t", target, "-o"}, o);
    if (!r || r->exit_code != 0) return std::nullopt;
    return r->output;
  }

  std::unique_ptr<Xvfb> xvfb_;
  platform::ClipBackend* backend_ = nullptr;
  std::optional<platform::LinuxClipboard> clip_;
};

TEST_F(X11Clipboard, NobodyOwnsIt) {
  Start();
  auto t = clip_->ReadText(0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t);
  auto f = clip_->ReadFiles();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->empty());
  EXPECT_FALSE(clip_->Owned());
}

TEST_F(X11Clipboard, TextWrittenHereIsServedToOthers) {
  Start();
  const std::string text = "héllo\r\n世界";
  ASSERT_TRUE(clip_->WriteText(text));
  EXPECT_TRUE(clip_->Owned());
  EXPECT_EQ(clip_->OwnGen(), 1u);
  EXPECT_TRUE(WaitFor([&] { return clip_->Seq() >= 1; })) << "our own write counts as a change";

  EXPECT_EQ(XclipGet("UTF8_STRING"), text);
  EXPECT_EQ(XclipGet("text/plain;charset=utf-8"), text);
  EXPECT_EQ(XclipGet("STRING"), "h\xE9llo\r\n??");  // Latin-1
  auto targets = XclipGet("TARGETS");
  ASSERT_TRUE(targets);
  for (const char* t : {"TARGETS", "UTF8_STRING", "STRING", "TEXT", "text/plain;charset=utf-8", "text/plain"}) {
    EXPECT_NE(targets->find(t), std::string::npos) << t;
  }
  EXPECT_EQ(XclipGet("image/png"), std::nullopt);

  // Our own reads are answered from our data.
  auto t = clip_->ReadText(0);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, "héllo\n世界");
  auto f = clip_->ReadFiles();
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->empty());

  // Another program takes the clipboard: we no longer hold it.
  const uint64_t seq = clip_->Seq();
  XclipSet("other");
  EXPECT_TRUE(WaitFor([&] { return !clip_->Owned(); }));
  EXPECT_TRUE(WaitFor([&] { return clip_->Seq() > seq; }));
  t = clip_->ReadText(0);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, "other");

  ASSERT_TRUE(clip_->WriteText("again"));
  EXPECT_EQ(clip_->OwnGen(), 2u);
  EXPECT_EQ(XclipGet("UTF8_STRING"), "again");
}

TEST_F(X11Clipboard, StringIsReadAsLatin1) {
  Start();
  XclipSet("caf\xE9", "STRING");
  auto t = clip_->ReadText(0);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, "café");
}

TEST_F(X11Clipboard, FileListsBothWays) {
  Start();
  TempDir dir;
  const std::string a = dir.Touch("a b.txt").string(), b = dir.Touch("c.txt").string();
  ASSERT_TRUE(clip_->WriteFiles({a, b}));
  EXPECT_EQ(XclipGet("text/uri-list"), platform::FileURI(a) + "\r\n" + platform::FileURI(b) + "\r\n");
  EXPECT_EQ(XclipGet("x-special/gnome-copied-files"), "copy\n" + platform::FileURI(a) + "\n" + platform::FileURI(b));
  EXPECT_EQ(XclipGet("UTF8_STRING"), a + "\n" + b);
  auto targets = XclipGet("TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->find("STRING\n"), targets->find("UTF8_STRING\n") + 5) << "only the three file targets";

  XclipSet(platform::FileURI(b) + "\r\n" + platform::FileURI(a + "-gone") + "\r\n", "text/uri-list");
  auto f = clip_->ReadFiles();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::vector<std::string>{b});
}

TEST_F(X11Clipboard, IncrementalTransfers) {
  // Requests of at most 1 MiB: larger contents travel incrementally.
  Start({"-maxbigreqsize", "1"});
  std::string big(5 << 20, 'a');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  XclipSet(big);
  auto t = clip_->ReadText(0);
  ASSERT_TRUE(t) << t.error().Text();
  ASSERT_TRUE(*t);
  EXPECT_EQ(**t, big);

  // Past the cap the read fails: a cut-off content is not the content.
  XclipSet(std::string(platform::kClipMaxRead + (1 << 20), 'z'));
  t = clip_->ReadText(0);
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().Is(platform::kErrClipboardTooBig)) << t.error().Text();
  // And the clipboard still works afterwards.
  XclipSet("small");
  t = clip_->ReadText(0);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, "small");
}

TEST_F(X11Clipboard, ALateAnswerIsNotTakenForTheNextRead) {
  Start();
  testing_x11::Driver owner(xvfb_->Name());
  Display* d = owner.Dpy();
  Window w = XCreateSimpleWindow(d, owner.Root(), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  XSync(d, False);
  auto next_request = [&] {
    XEvent ev;
    for (;;) {
      XNextEvent(d, &ev);
      if (ev.type == SelectionRequest) return ev.xselectionrequest;
    }
  };
  auto answer = [&](const XSelectionRequestEvent& req, const std::string& data) {
    XChangeProperty(d, req.requestor, req.property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XEvent n{};
    n.xselection.type = SelectionNotify;
    n.xselection.requestor = req.requestor;
    n.xselection.selection = req.selection;
    n.xselection.target = req.target;
    n.xselection.property = req.property;
    n.xselection.time = req.time;
    XSendEvent(d, req.requestor, False, 0, &n);
    XSync(d, False);
  };

  // The first read is left unanswered and gives up.
  auto first = std::async(std::launch::async, [&] { return clip_->ReadText(0); });
  XSelectionRequestEvent req1 = next_request();
  auto r1 = first.get();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().Text(), i18n::T("클립보드 응답이 없습니다"));

  // The answer to the first comes while the second waits.
  auto second = std::async(std::launch::async, [&] { return clip_->ReadText(0); });
  XSelectionRequestEvent req2 = next_request();
  EXPECT_EQ(req2.target, req1.target);
  answer(req1, "stale");
  answer(req2, "fresh");
  auto r2 = second.get();
  ASSERT_TRUE(r2 && *r2);
  EXPECT_EQ(**r2, "fresh");
}

TEST_F(X11Clipboard, LostServerGivesErrorsNotACrash) {
  Start();
  ASSERT_TRUE(clip_->WriteText("x"));
  xvfb_.reset();
  auto t = clip_->ReadText(0);
  EXPECT_FALSE(t && *t);
  EXPECT_FALSE(clip_->WriteText("y"));
  EXPECT_FALSE(clip_->Owned());
}

// ---- The wl-paste and wl-copy tools, played by scripts.

class ToolClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.SetPath("KP_CLIP_DIR", dir_.Path());
    dir_.Script("wl-copy",
                "[ -e \"$KP_CLIP_DIR/copyfail\" ] && exit 2\n"
                "cat > \"$KP_CLIP_DIR/data\"; printf '%s' \"$2\" > \"$KP_CLIP_DIR/type\"");
    dir_.Script("wl-paste",
                "[ -e \"$KP_CLIP_DIR/hang\" ] && exec sleep 30\n"
                "[ -e \"$KP_CLIP_DIR/data\" ] || { echo 'Nothing is copied' >&2; exit 1; }\n"
                "if [ \"$1\" = --list-types ]; then cat \"$KP_CLIP_DIR/type\"; echo; exit 0; fi\n"
                "if [ \"$2\" = --type ] && [ \"$3\" != \"$(cat \"$KP_CLIP_DIR/type\")\" ]; then exit 1; fi\n"
                "cat \"$KP_CLIP_DIR/data\"");
    platform::ToolOptions o;
    o.wl_paste = (dir_.Path() / "wl-paste").string();
    o.wl_copy = (dir_.Path() / "wl-copy").string();
    o.timeout = std::chrono::milliseconds(1500);
    o.clock = &clock_;
    auto b = platform::NewToolClipBackend(o);
    ASSERT_TRUE(b);
    clip_.emplace(std::move(*b));
  }
  TempDir dir_;
  testing_env::ScopedEnv env_;
  base::FakeClock clock_;
  std::optional<platform::LinuxClipboard> clip_;
};

TEST_F(ToolClipboard, TextAndFilesRoundTrip) {
  auto t = clip_->ReadText(0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t) << "a failing wl-paste is an empty clipboard";

  ASSERT_TRUE(clip_->WriteText("one\r\ntwo"));
  t = clip_->ReadText(0);
  ASSERT_TRUE(t && *t);
  EXPECT_EQ(**t, "one\ntwo");

  const std::string a = dir_.Touch("x y").string();
  ASSERT_TRUE(clip_->WriteFiles({a}));
  auto f = clip_->ReadFiles();
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::vector<std::string>{a});
  t = clip_->ReadText(0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t) << "no text type on offer";
}

TEST_F(ToolClipboard, CounterAsksAtMostOncePerSecond) {
  EXPECT_EQ(clip_->Seq(), 1u);
  ASSERT_TRUE(clip_->WriteText("a"));
  EXPECT_EQ(clip_->Seq(), 1u) << "within the second: the stored answer";
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(clip_->Seq(), 2u);
  clock_.Advance(std::chrono::seconds(1));
  EXPECT_EQ(clip_->Seq(), 2u) << "unchanged content";
}

TEST_F(ToolClipboard, FailuresOfTheTools) {
  std::ofstream(dir_.Path() / "copyfail") << "";
  auto w = clip_->WriteText("x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), i18n::Tf("%s 프로그램이 오류로 끝났습니다(종료 코드 %d)", "wl-copy", 2));

  // A tool that hangs is killed and counts as failed.
  fs::remove(dir_.Path() / "copyfail");
  ASSERT_TRUE(clip_->WriteText("x"));
  std::ofstream(dir_.Path() / "hang") << "";
  auto t = clip_->ReadText(0);
  ASSERT_TRUE(t);
  EXPECT_FALSE(*t);
}

TEST(ToolClipboardMissing, NeedsBothTools) {
  platform::ToolOptions o;
  o.wl_paste = "kp-no-such-wl-paste";
  auto b = platform::NewToolClipBackend(o);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().Text(), i18n::T("클립보드를 쓸 수 없습니다"));
}

// A desktop's clipboard is chosen once, when the desktop is made: without
// DISPLAY it is the tools', and without the tools there is none. The
// desktop then has no clipboard at all, and says so.
TEST(ClipboardStart, NoneWithoutDisplayOrTools) {
  TempDir empty;
  testing_env::ScopedEnv env;
  env.Unset("DISPLAY").SetPath("PATH", empty.Path());
  const platform::ClipSource source = platform::ClipSourceFromEnv();
  auto started = platform::StartLinuxClipboard(source);
  platform::SessionDesktop desk({.console_title = false, .clipboard = true, .clip_source = source});
  EXPECT_EQ(source, platform::ClipSource::kTools);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Text(), i18n::T("클립보드를 쓸 수 없습니다"));
  EXPECT_EQ(desk.Clipboard(), nullptr);
  EXPECT_FALSE(desk.CanPublishVirtual());
  EXPECT_FALSE(desk.VirtualClip(nullptr));
  EXPECT_FALSE(desk.VirtualHeld());
}

}  // namespace
