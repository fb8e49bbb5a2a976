// Files dragged across a screen edge between two real nodes over loopback,
// with a recording drag engine on each side: carried over and dropped,
// refused, released early, cancelled by the pointer going home, handed back
// home (the node's own drag, and the peer's), and a link lost half-way.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/files/batch.h"
#include "app/harness.h"
#include "app/link/link_messages.h"
#include "base/clock.h"
#include "proto/msg.h"
#include "vfile/set.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;

// The drag engine of a platform, as the node sees it: it records what it is
// asked and lets the test play the user's and the drop target's part.
class FakeDragger final : public settings::Dragger,
                          public core::DragProbe,
                          public std::enable_shared_from_this<FakeDragger> {
 public:
  // The test's side. Files dragged on this computer are found only by a
  // look at the pointer's place (`at`); without it, by a look anywhere (a
  // drag the engine itself holds at the edge).
  void SetFiles(std::vector<std::string> files, std::optional<geom::Point> at = std::nullopt) {
    std::lock_guard lock(mu_);
    files_ = std::move(files);
    files_at_ = at;
  }
  // Where the engine was told to look, in order.
  std::vector<geom::Point> Watched() {
    std::lock_guard lock(mu_);
    return watched_;
  }
  void SetVirtual(bool on) { virtual_.store(on); }
  // Waits until a drag has begun; answers its paths.
  std::vector<std::string> WaitBegun() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return done_ != nullptr; });
    return begun_;
  }
  bool Begun() {
    std::lock_guard lock(mu_);
    return done_ != nullptr || begins_ > 0;
  }
  std::shared_ptr<vfile::Set> WaitVirtual() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return set_ != nullptr; });
    return set_;
  }
  // The engine is ready under the pointer, at `at`: asks for the button.
  bool PressNow(geom::Point at = {320, 200}) {
    DragPress press;
    {
      std::lock_guard lock(mu_);
      press = press_;
    }
    return press && press(at);
  }
  // The drag ends: dropped with a copy or not.
  void End(bool copied) {
    DragDone done;
    {
      std::lock_guard lock(mu_);
      done = std::exchange(done_, nullptr);
    }
    if (done) done(copied);
  }
  int Count(const std::string& what) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), what));
  }

  // app::Dragger
  std::shared_ptr<core::DragProbe> Probe() override { return shared_from_this(); }
  void Press() override { note("press"); }
  void Cancel() override { note("cancel"); }
  bool CanDrop() override { return true; }
  bool VirtualFiles() override { return virtual_.load(); }
  void Begin(const std::vector<std::string>& paths, DragPress press, DragDone done) override {
    {
      std::lock_guard lock(mu_);
      ++begins_;
      calls_.push_back("begin");
      if (!done_) {
        begun_ = paths;
        press_ = std::move(press);
        done_ = std::move(done);
        cv_.notify_all();
        return;
      }
    }
    done(false);  // another drag is still being begun
  }
  void BeginVirtual(std::shared_ptr<vfile::Set> set, DragPress press, DragDone done) override {
    std::lock_guard lock(mu_);
    calls_.push_back("begin virtual");
    set_ = std::move(set);
    press_ = std::move(press);
    done_ = std::move(done);
    cv_.notify_all();
  }

  // core::DragProbe
  std::vector<std::string> Files() override {
    std::lock_guard lock(mu_);
    if (files_at_ && (watched_.empty() || watched_.back() != *files_at_)) return {};
    return files_;
  }
  void Handoff() override { note("handoff"); }
  void Stop() override { note("stop"); }
  void Watch(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    watched_.push_back({x, y});
    calls_.push_back("watch");
  }

 private:
  void note(std::string what) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(what));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> files_;       // Guarded by mu_.
  std::optional<geom::Point> files_at_;  // Guarded by mu_.
  std::vector<geom::Point> watched_;     // Guarded by mu_.
  std::vector<std::string> calls_;       // Guarded by mu_.
  std::vector<std::string> begun_;       // Guarded by mu_.
  DragPress press_;                      // Guarded by mu_.
  DragDone done_;                        // Guarded by mu_.
  std::shared_ptr<vfile::Set> set_;      // Guarded by mu_.
  int begins_ = 0;                       // Guarded by mu_.
  std::atomic<bool> virtual_{false};
};

// The button and forget lines of an injector, in order.
std::vector<std::string> ButtonLines(const fakes::RecordingInjector& inj) {
  std::vector<std::string> out;
  for (const std::string& l : inj.Lines()) {
    if (l.starts_with("button") || l.starts_with("forget")) out.push_back(l);
  }
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

proto::Msg Bare(uint8_t type) {
  proto::Msg m;
  m.type = type;
  return m;
}

proto::Msg LeftButton(bool down) {
  proto::Msg m;
  m.type = proto::TButton;
  m.button = input::Button::Left;
  m.down = down;
  return m;
}

proto::Msg Ask() {
  proto::Info ask;
  ask.drag_ask = true;
  return link::InfoMsg(ask);
}

// Where B's desktop says its pointer is.
constexpr geom::Point kBPointer{700, 300};

// Two nodes, each with its drag engine and its own Downloads folder. A (the
// home computer) has B on its left.
class Drag : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.node && b.node);
    a.Dial(b);
    ASSERT_TRUE(Linked(a, b));
    ab = a.LinkTo(b);
    ba = b.LinkTo(a);
    WriteFile(src.Path() / "report.txt", "quarterly numbers");
  }

  // `pointer`: where the desktop says its pointer is; none: a desktop that
  // cannot tell.
  static std::function<void(settings::Options&)> Tweak(TempDir& dir, const std::shared_ptr<FakeDragger>& drag,
                                                       base::Clock* clock,
                                                       std::optional<geom::Point> pointer = std::nullopt) {
    return [&dir, drag, clock, pointer](settings::Options& o) {
      o.TransferDir = (dir.Path() / "stage").string();
      Fake(o).downloads_dir = [&dir] { return (dir.Path() / "Downloads").string(); };
      Fake(o).drag = drag;
      if (pointer) Fake(o).cursor_pos = [pointer] { return pointer; };
      o.Clock = clock;
    };
  }
  std::string Report() const { return (src.Path() / "report.txt").string(); }
  fs::path DownloadsOf(const TempDir& dir) const { return dir.Path() / "Downloads"; }

  // A's user holds the left button on a dragged file and pushes the pointer
  // over the left edge into B.
  void CarryOver() {
    adrag->SetFiles({Report()});
    core::Controller& ctrl = a.node->Ctrl();
    ctrl.OnMouseButton(input::Button::Left, true);
    ASSERT_TRUE(Eventually([&] {
      ctrl.OnMouseMove(0, 540);
      return ctrl.Remote();
    }));
  }

  TempDir src, adir, bdir;
  base::FakeClock bclock;
  std::shared_ptr<FakeDragger> adrag = std::make_shared<FakeDragger>();
  std::shared_ptr<FakeDragger> bdrag = std::make_shared<FakeDragger>();
  TestNode a{"a", kIdA, Tweak(adir, adrag, nullptr)};
  TestNode b{"b", kIdB, Tweak(bdir, bdrag, &bclock, kBPointer)};
  link::LinkRef ab, ba;
};

TEST_F(Drag, CarriedOverTheEdgeAndDroppedOrRefused) {
  struct Case {
    bool copied;
    std::vector<std::string> downloads;  // what B's Downloads holds at the end
  };
  const Case cases[] = {{true, {}}, {false, {"report.txt"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copied ? "dropped" : "refused");
    TempDir s, ad, bd;
    WriteFile(s.Path() / "report.txt", "quarterly numbers");
    auto ae = std::make_shared<FakeDragger>(), be = std::make_shared<FakeDragger>();
    TestNode x{"a", kIdA, Tweak(ad, ae, nullptr)};
    TestNode y{"b", kIdB, Tweak(bd, be, nullptr)};
    x.Dial(y);
    ASSERT_TRUE(Linked(x, y));
    ae->SetFiles({(s.Path() / "report.txt").string()});
    core::Controller& ctrl = x.node->Ctrl();
    ctrl.OnMouseButton(input::Button::Left, true);
    ASSERT_TRUE(Eventually([&] {
      ctrl.OnMouseMove(0, 540);
      return ctrl.Remote();
    }));
    // The source lets go of its own drag; the copy arrives at B and B's
    // engine starts a drag of it under the pointer.
    EXPECT_EQ(ae->Count("handoff"), 1);
    const std::vector<std::string> begun = be->WaitBegun();
    ASSERT_EQ(begun.size(), 1u);
    EXPECT_EQ(ReadFile(begun[0]), "quarterly numbers");
    // The press goes through B's receiver, so that A's release is applied.
    ASSERT_TRUE(be->PressNow());
    {
      // At the point where the engine waits for it.
      const std::vector<std::string> lines = y.injector->Lines();
      const auto down = std::find(lines.begin(), lines.end(), "button 1 down");
      ASSERT_NE(down, lines.end());
      ASSERT_NE(down, lines.begin());
      EXPECT_EQ(*std::prev(down), "move 320,200");
    }
    ctrl.OnMouseButton(input::Button::Left, false);
    ASSERT_TRUE(Eventually([&] { return ButtonLines(*y.injector).size() == 2; }));
    EXPECT_EQ(ButtonLines(*y.injector), (std::vector<std::string>{"button 1 down", "button 1 up"}));
    be->End(c.copied);
    // The end step forgets the drag, and only then decides about the files.
    auto yx = y.LinkTo(x);
    ASSERT_TRUE(Eventually([&] { return yx->Drags().With([](link::DragSlots d) { return d.in == nullptr; }); }));
    ASSERT_TRUE(Eventually([&] { return Names(DownloadsOf(bd)) == c.downloads; }));
    if (!c.copied) {
      EXPECT_EQ(ReadFile(DownloadsOf(bd) / "report.txt"), "quarterly numbers");
    }
    EXPECT_TRUE(fs::exists(s.Path() / "report.txt")) << "the source keeps its file";
  }
}

// A drag batch that cannot be dropped goes into Downloads without a drag
// beginning: the peer's release came first, remote control is off here, or
// no drag came with it.
TEST_F(Drag, BatchWithoutADropGoesToDownloads) {
  struct Case {
    const char* name;
    bool allow_remote;
    bool drag;
    bool release_first;
  };
  const Case cases[] = {
      {"released before the files came", true, true, true},
      {"remote control off", false, true, false},
      {"no drag announced", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir s, ad, bd;
    WriteFile(s.Path() / "photo.jpg", "pixels");
    auto ae = std::make_shared<FakeDragger>(), be = std::make_shared<FakeDragger>();
    TestNode x{"a", kIdA, Tweak(ad, ae, nullptr)};
    TestNode y{"b", kIdB, Tweak(bd, be, nullptr)};
    y.node->SetAllowRemote(c.allow_remote);
    x.Dial(y);
    ASSERT_TRUE(Linked(x, y));
    auto xy = x.LinkTo(y);
    // The input side of a crossing, in wire order ahead of the batch.
    ASSERT_TRUE(xy->Send(Bare(proto::TEnter)));
    if (c.drag) {
      ASSERT_TRUE(xy->Send(Bare(proto::TDrag)));
    }
    if (c.release_first) {
      ASSERT_TRUE(xy->Send(LeftButton(false)));
    }
    x.node->Drags().Send(y.node->ID(), {(s.Path() / "photo.jpg").string()});
    ASSERT_TRUE(Eventually([&] { return Names(DownloadsOf(bd)) == std::vector<std::string>{"photo.jpg"}; }));
    EXPECT_EQ(ReadFile(DownloadsOf(bd) / "photo.jpg"), "pixels");
    EXPECT_FALSE(be->Begun());
    // The swallowed release never reached this computer, and nothing else
    // was pressed.
    EXPECT_TRUE(ButtonLines(*y.injector).empty());
  }
}

// After the drag's own release was swallowed, later clicks of the peer pass
// whole: no press is left down.
TEST_F(Drag, OnlyTheDragsOwnReleaseIsSwallowed) {
  ASSERT_TRUE(ab->Send(Bare(proto::TEnter)));
  ASSERT_TRUE(ab->Send(Bare(proto::TDrag)));
  ASSERT_TRUE(ab->Send(LeftButton(false)));
  ASSERT_TRUE(ab->Send(LeftButton(true)));
  ASSERT_TRUE(ab->Send(LeftButton(false)));
  Barrier(a, b);
  EXPECT_EQ(ButtonLines(*b.injector), (std::vector<std::string>{"button 1 down", "button 1 up"}));
  EXPECT_FALSE(ba->Recv().Held(input::Button::Left));
}

// A large drag is only offered to an engine that drags on-demand files: the
// drag begins at once, and the bytes come when the drop target reads them.
TEST_F(Drag, OfferedDragBeginsVirtuallyWhileHeld) {
  for (const bool release_first : {false, true}) {
    SCOPED_TRACE(release_first ? "released first" : "held");
    TempDir s, ad, bd;
    const fs::path big = s.Path() / "video.mkv";
    WriteFile(big, "header bytes");
    fs::resize_file(big, 21 << 20);  // above the size that is only offered
    auto ae = std::make_shared<FakeDragger>(), be = std::make_shared<FakeDragger>();
    be->SetVirtual(true);
    TestNode x{"a", kIdA, Tweak(ad, ae, nullptr)};
    TestNode y{"b", kIdB, Tweak(bd, be, nullptr)};
    x.Dial(y);
    ASSERT_TRUE(Linked(x, y));
    auto xy = x.LinkTo(y);
    ASSERT_TRUE(xy->Send(Bare(proto::TEnter)));
    ASSERT_TRUE(xy->Send(Bare(proto::TDrag)));
    if (release_first) {
      ASSERT_TRUE(xy->Send(LeftButton(false)));
    }
    x.node->Drags().Send(y.node->ID(), {big.string()});
    ASSERT_EQ(x.node->Batches().OfferCount(), 1u) << "offered, not sent";
    if (release_first) {
      // Nothing begins and nothing is fetched; nothing lands in Downloads.
      Barrier(x, y);
      ASSERT_TRUE(
          Eventually([&] { return y.LinkTo(x)->Drags().With([](link::DragSlots d) { return d.in == nullptr; }); }));
      EXPECT_FALSE(be->Begun());
      EXPECT_TRUE(x.node->Batches().TransferList().empty());
      EXPECT_TRUE(Names(DownloadsOf(bd)).empty());
      continue;
    }
    std::shared_ptr<vfile::Set> set = be->WaitVirtual();
    ASSERT_TRUE(set);
    EXPECT_TRUE(x.node->Batches().TransferList().empty()) << "nothing fetched before a read";
    ASSERT_TRUE(be->PressNow());
    EXPECT_EQ(ButtonLines(*y.injector), std::vector<std::string>{"button 1 down"});
    // The drop target reads the file: now the bytes travel.
    auto file = set->Open(0);
    ASSERT_TRUE(file) << file.error().Text();
    std::array<char, 12> buf{};
    auto got = (*file)->ReadAt(buf, 0);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(std::string(buf.data(), got->n), "header bytes");
    (void)(*file)->Close();
    be->End(true);
    set->Release();
  }
}

TEST_F(Drag, PointerGoingHomeCancelsTheDropUnderWay) {
  CarryOver();
  ASSERT_EQ(bdrag->WaitBegun().size(), 1u);
  ASSERT_TRUE(bdrag->PressNow());
  a.node->Ctrl().ReturnHome();
  ASSERT_TRUE(Eventually([&] { return bdrag->Count("cancel") == 1; }));
  // The cancelled engine ends without a copy: the files are kept in
  // Downloads, and the press is not left down.
  bdrag->End(false);
  ASSERT_TRUE(Eventually([&] { return Names(DownloadsOf(bdir)) == std::vector<std::string>{"report.txt"}; }));
  ASSERT_TRUE(Eventually([&] { return !ba->Recv().Held(input::Button::Left); }));
  EXPECT_EQ(ButtonLines(*b.injector), (std::vector<std::string>{"button 1 down", "button 1 up"}));
}

TEST_F(Drag, RepeatedCrossingEventSendsOnce) {
  // Traffic through a relay that the test freezes, so the first send stays
  // under way while the same crossing is reported again.
  TempDir s, ad, bd;
  WriteFile(s.Path() / "big.bin", std::string(200000, 'x'));
  auto ae = std::make_shared<FakeDragger>(), be = std::make_shared<FakeDragger>();
  TestNode x{"a", kIdA, Tweak(ad, ae, nullptr)};
  TestNode y{"b", kIdB, Tweak(bd, be, nullptr)};
  Relay relay(static_cast<uint16_t>(y.node->Port()));
  x.DialAt(y, relay.Addr());
  ASSERT_TRUE(Linked(x, y));
  auto xy = x.LinkTo(y);
  relay.Freeze();
  core::Event ev;
  ev.kind = core::EvSwitchedRemote;
  ev.id = y.node->ID();
  ev.name = "b";
  ev.files = {(s.Path() / "big.bin").string()};
  x.node->HandleEvent(ev);
  ASSERT_TRUE(Eventually([&] { return xy->Files().SendingSeq().has_value(); }));
  const uint32_t first = *xy->Files().SendingSeq();
  x.node->HandleEvent(ev);
  // The repeat gave up at once: the same send is the only one, and no other
  // waits behind it for the link.
  ASSERT_TRUE(Eventually([&] { return x.node->Batches().TransferList().size() == 1; }));
  for (int i = 0; i < 20; ++i) {
    x.node->Drags().Send(y.node->ID(), ev.files);  // returns at once while one runs
  }
  EXPECT_EQ(x.node->Batches().TransferList().size(), 1u);
  EXPECT_EQ(xy->Files().SendingSeq(), first);
}

TEST_F(Drag, OwnDragHandedBackIsRestartedAtHome) {
  CarryOver();
  ASSERT_EQ(bdrag->WaitBegun().size(), 1u);
  ASSERT_TRUE(bdrag->PressNow());
  // Home asks, B gives the drag back as A's own: A goes home with the left
  // button still down and drags its own file again.
  ASSERT_TRUE(ab->Send(Ask()));
  const std::vector<std::string> again = adrag->WaitBegun();
  EXPECT_EQ(again, std::vector<std::string>{Report()});
  EXPECT_FALSE(a.node->Ctrl().Remote());
  EXPECT_TRUE(a.node->Ctrl().HomeDragHeld());
  ASSERT_TRUE(adrag->PressNow());
  EXPECT_EQ(ButtonLines(*a.injector), std::vector<std::string>{"button 1 down"});
  // B's drag is cancelled by A leaving, and its copy is not kept anywhere
  // the user would find it.
  ASSERT_TRUE(Eventually([&] { return bdrag->Count("cancel") == 1; }));
  bdrag->End(false);
  adrag->End(true);
  Barrier(a, b);
  ASSERT_TRUE(Eventually([&] { return !ba->Recv().Held(input::Button::Left); }));
  EXPECT_TRUE(Names(DownloadsOf(bdir)).empty());
  EXPECT_TRUE(Names(DownloadsOf(adir)).empty());
}

TEST_F(Drag, PeersOwnDragHandedOverAndDroppedAtHome) {
  // A controls B and B's user (A's mouse) drags a file on B toward A.
  core::Controller& ctrl = a.node->Ctrl();
  ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
  ctrl.OnMouseButton(input::Button::Left, true);
  ASSERT_TRUE(Eventually([&] { return ba->Recv().Held(input::Button::Left); }));
  WriteFile(bdir.Path() / "notes.md", "from b");
  // B's engine finds the drag only where B's pointer is.
  bdrag->SetFiles({(bdir.Path() / "notes.md").string()}, kBPointer);
  ASSERT_TRUE(ab->Send(Ask()));
  const std::vector<std::string> begun = adrag->WaitBegun();
  ASSERT_EQ(begun.size(), 1u);
  EXPECT_EQ(ReadFile(begun[0]), "from b");
  EXPECT_FALSE(ctrl.Remote());
  EXPECT_EQ(bdrag->Watched(), std::vector<geom::Point>{kBPointer});
  ASSERT_TRUE(adrag->PressNow());
  adrag->End(true);
  // B let go of its drag without dropping, and A's coming release is not
  // applied on B: the press there is forgotten, never released.
  EXPECT_EQ(bdrag->Count("handoff"), 1);
  ctrl.OnMouseButton(input::Button::Left, false);
  Barrier(a, b);
  EXPECT_EQ(ButtonLines(*b.injector), (std::vector<std::string>{"button 1 down", "forget 1"}));
  // A's own press belongs to its engine's drag now.
  ASSERT_TRUE(Eventually([&] { return ButtonLines(*a.injector).size() == 2; }));
  EXPECT_EQ(ButtonLines(*a.injector), (std::vector<std::string>{"button 1 down", "forget 1"}));
  EXPECT_TRUE(Names(DownloadsOf(adir)).empty());
}

// Files handed over that can no longer be dropped at home land in its
// Downloads: the button went up first, or they came too late to count as
// the drag's.
TEST_F(Drag, HandedOverFilesWithoutADropGoToDownloads) {
  struct Case {
    const char* name;
    bool release;
    bool late;
  };
  const Case cases[] = {{"released before the copy", true, false}, {"copy after 15 s", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir s, ad, bd;
    WriteFile(s.Path() / "notes.md", "from b");
    base::FakeClock clock;
    auto ae = std::make_shared<FakeDragger>(), be = std::make_shared<FakeDragger>();
    TestNode x{"a", kIdA, Tweak(ad, ae, &clock)};
    TestNode y{"b", kIdB, Tweak(bd, be, nullptr)};
    x.Dial(y);
    ASSERT_TRUE(Linked(x, y));
    core::Controller& ctrl = x.node->Ctrl();
    ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
    ctrl.OnMouseButton(input::Button::Left, true);
    proto::Info give;
    give.drag_give = "files";
    ASSERT_TRUE(y.LinkTo(x)->Send(link::InfoMsg(give)));
    ASSERT_TRUE(Eventually([&] { return !ctrl.Remote(); }));
    EXPECT_TRUE(ctrl.HomeDragHeld());
    if (c.release) ctrl.OnMouseButton(input::Button::Left, false);
    if (c.late) clock.Advance(16s);
    y.node->Drags().Send(x.node->ID(), {(s.Path() / "notes.md").string()});
    ASSERT_TRUE(Eventually([&] { return Names(DownloadsOf(ad)) == std::vector<std::string>{"notes.md"}; }));
    EXPECT_FALSE(ae->Begun());
  }
}

// The hand-back looks for the peer's drag for 500 ms in 40 ms steps, one
// hand-back at a time, and gives up without a word when none is found.
TEST_F(Drag, HandBackProbesHalfASecondThenStops) {
  core::Controller& ctrl = a.node->Ctrl();
  ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
  ctrl.OnMouseButton(input::Button::Left, true);
  ASSERT_TRUE(Eventually([&] { return ba->Recv().Held(input::Button::Left); }));
  ASSERT_TRUE(ab->Send(Ask()));
  // B's clock has two sleepers: the saved-peers rounds' wait (its first
  // one outlasts the steps below) and the probe.
  ASSERT_TRUE(Eventually([&] { return bclock.Sleepers() == 2; }));
  // A second ask while the first looks is ignored.
  ASSERT_TRUE(ab->Send(Ask()));
  Barrier(a, b);
  EXPECT_EQ(bdrag->Count("watch"), 1);
  for (int step = 1; step <= 13; ++step) {
    ASSERT_TRUE(Eventually([&] { return bclock.Sleepers() == 2; })) << step;
    EXPECT_EQ(bdrag->Count("stop"), 0);
    bclock.Advance(40ms);
  }
  ASSERT_TRUE(Eventually([&] { return bdrag->Count("stop") == 1; }));
  EXPECT_EQ(bdrag->Count("watch"), 14);
  EXPECT_EQ(bdrag->Count("handoff"), 0);
  // Nothing was handed over: A still controls B, and B still holds the
  // button for A.
  EXPECT_TRUE(ctrl.Remote());
  EXPECT_TRUE(ba->Recv().Held(input::Button::Left));
  // The hand-back has ended: a new ask starts a new look.
  ASSERT_TRUE(ab->Send(Ask()));
  ASSERT_TRUE(Eventually([&] { return bdrag->Count("watch") == 15; }));
}

TEST_F(Drag, LinkLostHalfWayLeavesNoButtonDown) {
  CarryOver();
  ASSERT_EQ(bdrag->WaitBegun().size(), 1u);
  ASSERT_TRUE(bdrag->PressNow());
  ASSERT_TRUE(Eventually([&] { return ba->Recv().Held(input::Button::Left); }));
  core::Controller& ctrl = a.node->Ctrl();
  ab->Conn().Close();
  // B: the drop under way is cancelled and the press it held released.
  ASSERT_TRUE(Eventually([&] { return bdrag->Count("cancel") == 1; }));
  ASSERT_TRUE(Eventually([&] { return ButtonLines(*b.injector).size() == 2; }));
  EXPECT_EQ(ButtonLines(*b.injector), (std::vector<std::string>{"button 1 down", "button 1 up"}));
  bdrag->End(false);
  ASSERT_TRUE(Eventually([&] { return Names(DownloadsOf(bdir)) == std::vector<std::string>{"report.txt"}; }));
  // A: control is home; only the user's own button is down, and its
  // release leaves nothing held.
  ASSERT_TRUE(Eventually([&] { return !ctrl.Remote(); }));
  EXPECT_FALSE(ctrl.HomeDragHeld());
  ctrl.OnMouseButton(input::Button::Left, false);
  EXPECT_EQ(ctrl.LocalButtons(), 0u);
  EXPECT_TRUE(ButtonLines(*a.injector).empty());
}

// The drag setting changed on the page reaches the linked peers at once:
// what they may drag and offer to this computer follows it, without waiting
// for the link to be made again.
TEST_F(Drag, TheSettingChangedOnThePageIsAnnouncedToLinkedPeers) {
  TempDir xd, yd;
  auto xe = std::make_shared<FakeDragger>(), ye = std::make_shared<FakeDragger>();
  xe->SetVirtual(true);  // X takes drag offers while drags are on
  TestNode x{"x", kIdA, Tweak(xd, xe, nullptr)};
  TestNode y{"y", kIdB, Tweak(yd, ye, nullptr)};
  ASSERT_TRUE(x.node && y.node);
  x.Dial(y);
  ASSERT_TRUE(Linked(x, y));
  auto yx = y.LinkTo(x);
  auto offers_drags = [&] { return yx->Peer().Offer().find("drag") != std::string::npos; };
  ASSERT_TRUE(Eventually(offers_drags));

  auto page = x.node->Page().StartUI(x.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*page, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{16}))"))) << *page;
  const std::string host = "127.0.0.1:" + m[1].str(), token = m[2].str();
  auto set = [&](bool on) {
    httplib::Client c("127.0.0.1", std::stoi(m[1].str()));
    c.set_read_timeout(30, 0);
    auto r = c.Post("/api/settings", httplib::Headers{{"Host", host}, {"X-Token", token}},
                    std::string("{\"dragFiles\":") + (on ? "true" : "false") + "}", "application/json");
    return r && r->status == 200;
  };
  ASSERT_TRUE(set(false));
  EXPECT_FALSE(x.node->Drags().On());
  EXPECT_TRUE(Eventually([&] { return !offers_drags(); }));
  ASSERT_TRUE(set(true));
  EXPECT_TRUE(Eventually(offers_drags));
}

}  // namespace
}  // namespace app::testing
