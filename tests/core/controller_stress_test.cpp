// A capture thread, a link thread and the Controller's own timers at once.
// Afterwards nothing may be held down anywhere: not on this computer's
// desktop, not on any peer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "core/controller.h"
#include "core/receiver.h"
#include "fakes/recording_injector.h"

namespace coretest {
namespace {

using namespace std::chrono_literals;

// The platform side: a pointer that the capture parks and the Controller
// warps, as a capture loop would see it.
class StressScreen : public core::LocalScreen {
 public:
  void Capture(bool on, std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    captured_ = on;
    if (on) {
      park_x_ = x;
      park_y_ = y;
    }
  }
  void WarpCursor(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    x_ = x;
    y_ = y;
  }
  // The next report for a motion by (dx, dy).
  std::pair<std::int32_t, std::int32_t> Motion(std::int32_t dx, std::int32_t dy) {
    std::lock_guard lock(mu_);
    if (captured_) return {park_x_ + dx, park_y_ + dy};
    x_ = std::clamp(x_ + dx, 0, 1919);
    y_ = std::clamp(y_ + dy, 0, 1079);
    return {x_, y_};
  }
  bool Captured() {
    std::lock_guard lock(mu_);
    return captured_;
  }

 private:
  std::mutex mu_;
  bool captured_ = false;                                     // Guarded by mu_.
  std::int32_t park_x_ = 0, park_y_ = 0, x_ = 960, y_ = 540;  // Guarded by mu_.
};

constexpr std::uint32_t kStressKeys[] = {0x70004, 0x70005, 0x700E0, 0x700E1, 0x70045};

// One link to a peer: its sink delivers straight into the peer's Receiver
// until the link is closed; closing releases what the peer holds, as the
// link's end does.
class Link : public core::Sink {
 public:
  Link() : inj_(std::make_shared<fakes::RecordingInjector>()), recv_(core::NewReceiver(inj_)) {}
  bool Send(const proto::Msg& msg) override {
    std::lock_guard lock(mu_);
    if (closed_ || full_) return false;
    if (msg.type == proto::TLeave) {
      // Going home releases every key it sent down before it says so.
      for (std::uint32_t k : kStressKeys) {
        if (recv_->HoldingKey(k)) ++keys_at_leave_;
      }
    }
    recv_->Handle(msg);
    return true;
  }
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    recv_->ReleaseAll();
  }
  // The output queue fills up and stays full until the link is closed.
  void Fill() {
    std::lock_guard lock(mu_);
    full_ = true;
  }
  bool Dead() {
    std::lock_guard lock(mu_);
    return closed_ || full_;
  }
  int KeysAtLeave() {
    std::lock_guard lock(mu_);
    return keys_at_leave_;
  }
  core::Receiver& Recv() { return *recv_; }

 private:
  std::shared_ptr<fakes::RecordingInjector> inj_;
  std::unique_ptr<core::Receiver> recv_;
  std::mutex mu_;
  bool closed_ = false;    // Guarded by mu_.
  bool full_ = false;      // Guarded by mu_.
  int keys_at_leave_ = 0;  // Guarded by mu_.
};

struct Generation {
  std::shared_ptr<Link> link;
  core::RemoteRef r;
};

Generation Register(core::Controller& c, const char* id, geom::Place place, const geom::Desktop& desk) {
  Generation g{std::make_shared<Link>(), nullptr};
  std::weak_ptr<Link> weak = g.link;
  g.r = c.AddRemote(core::RemoteOptions{.id = id,
                                        .name = id,
                                        .side = place.side,
                                        .align = place.align,
                                        .desk = desk,
                                        .accept_input = true,
                                        .sink = g.link,
                                        .kill = [weak] {
                                          if (auto l = weak.lock()) l->Close();
                                        }});
  return g;
}

// The keyboard and mouse: presses and releases alternate per key and
// button, and only the last key pressed auto-repeats.
class Hands {
 public:
  explicit Hands(core::Controller& c) : c_(c) {}

  void Key(std::uint32_t usage, bool down) {
    const bool swallowed = c_.OnKey(input::Key{.usage = usage}, down);
    if (down) {
      held_keys_.insert(usage);
      last_ = usage;
      if (!swallowed) desktop_keys_.insert(usage);
    } else {
      held_keys_.erase(usage);
      if (last_ == usage) last_ = 0;
      if (!swallowed) desktop_keys_.erase(usage);
    }
  }
  void Button(input::Button b, bool down) {
    const bool swallowed = c_.OnMouseButton(b, down);
    if (down) {
      held_buttons_.insert(b);
      if (!swallowed) desktop_buttons_.insert(b);
    } else {
      held_buttons_.erase(b);
      if (!swallowed) desktop_buttons_.erase(b);
    }
  }
  void Step(std::mt19937& rng, StressScreen& screen) {
    const int what = std::uniform_int_distribution<int>(0, 99)(rng);
    if (what < 55) {
      std::uniform_int_distribution<int> d(-500, 500);
      auto [x, y] = screen.Motion(d(rng), d(rng) / 4);
      c_.OnMouseMove(x, y);
    } else if (what < 80) {
      const std::uint32_t k = kStressKeys[std::uniform_int_distribution<int>(0, 4)(rng)];
      if (held_keys_.contains(k)) {
        if (k == last_ && what < 70) {
          Key(k, true);  // auto-repeat
        } else {
          Key(k, false);
        }
      } else {
        Key(k, true);
      }
    } else if (what < 92) {
      const auto b = what < 88 ? input::Button::Left : input::Button::Right;
      Button(b, !held_buttons_.contains(b));
    } else if (what < 97) {
      c_.OnWheel(0, 120);
    } else if (what < 98) {
      c_.ReturnHome();
    } else {
      c_.OnMouseMove(1919, 540);
    }
  }
  void LetGo() {
    while (!held_keys_.empty()) Key(*held_keys_.begin(), false);
    while (!held_buttons_.empty()) Button(*held_buttons_.begin(), false);
  }
  const std::set<std::uint32_t>& DesktopKeys() const { return desktop_keys_; }
  const std::set<input::Button>& DesktopButtons() const { return desktop_buttons_; }

 private:
  core::Controller& c_;
  std::set<std::uint32_t> held_keys_;
  std::set<input::Button> held_buttons_;
  std::uint32_t last_ = 0;
  std::set<std::uint32_t> desktop_keys_;  // held as this computer's desktop saw it
  std::set<input::Button> desktop_buttons_;
};

TEST(ControllerStress, CaptureLinksAndTimersLeaveNothingHeld) {
  base::FakeClock clock;
  auto screen = std::make_shared<StressScreen>();
  core::ControllerTiming timing;
  timing.key_stale = 1h;  // scheduling must not make a held key look stale
  auto c = core::NewController(screen, geom::Desktop{geom::Rect{0, 0, 1920, 1080}},
                               core::ControllerSettings{.clock = &clock, .timing = timing});
  c->SetKeyTrace([](std::string_view, std::span<const base::FmtArg>) {});

  const geom::Desktop desks[] = {
      geom::Desktop{geom::Rect{0, 0, 1920, 1080}},
      geom::Desktop{geom::Rect{0, 0, 1280, 720}, geom::Rect{1280, 0, 1920, 1080}},
      geom::Desktop{},
  };
  std::vector<Generation> all;  // every link ever made; guarded by the link thread, read at the end
  Generation stable = Register(*c, "stable", {geom::Right, geom::AlignCenter}, desks[0]);
  Generation churn = Register(*c, "churn", {geom::Left, geom::AlignCenter}, desks[0]);
  all.push_back(stable);
  all.push_back(churn);

  std::atomic<bool> done{false};
  Hands hands(*c);

  std::thread capture([&] {
    std::mt19937 rng(1);
    for (int i = 0; i < 30000; ++i) hands.Step(rng, *screen);
    done = true;
  });

  std::thread link([&] {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> pick(0, 99);
    while (!done) {
      const int what = pick(rng);
      if (churn.link->Dead() || what < 4) {
        // The churning peer's link is replaced: the new one registers,
        // then the old one ends (at once, or after a duplicate's farewell).
        Generation fresh = Register(*c, "churn", {geom::Left, geom::AlignCenter}, desks[pick(rng) % 2]);
        all.push_back(fresh);
        churn.link->Close();
        c->RemoveRemoteAfter(churn.r, what % 2 == 0 ? 0ms : 1s);
        churn = fresh;
      } else if (what < 8) {
        // The link breaks; a replacement comes later.
        churn.link->Close();
        c->RemoveRemoteAfter(churn.r, 50ms);
      } else if (what < 12) {
        churn.link->Fill();
      } else if (what < 20) {
        c->UpdateRemoteDesktop(pick(rng) % 2 ? stable.r : churn.r, desks[pick(rng) % 3]);
      } else if (what < 24) {
        static constexpr geom::Side kSides[] = {geom::Left, geom::Top, geom::Bottom};
        c->SetPlace(churn.r, {kSides[pick(rng) % 3], geom::AlignCenter});
      } else if (what < 30) {
        stable.r->PeerInput(clock.UnixNano());
      } else if (what < 34) {
        c->SetDisplayOff(stable.r, what % 2 == 0);
      } else if (what < 36) {
        c->SetLocalDesktop(what % 2 ? geom::Desktop{geom::Rect{0, 0, 1920, 1080}}
                                    : geom::Desktop{geom::Rect{0, 0, 1920, 1080}, geom::Rect{0, 0, 0, 0}});
      } else if (what < 38) {
        c->SetEnabled(what % 2 == 0);
      } else if (what < 40) {
        c->SetAcceptInput(churn.r, what % 2 == 0);
      } else if (what < 60) {
        static_cast<void>(c->Status());
        static_cast<void>(c->CrossEdges());
        static_cast<void>(c->FindByName("churn"));
        static_cast<void>(c->LastInput());
      } else {
        while (c->Events().TryRecv()) {
        }
      }
      std::this_thread::yield();
    }
  });

  std::thread timers([&] {
    while (!done) {
      clock.Advance(7ms);
      std::this_thread::yield();
    }
  });

  capture.join();
  link.join();
  timers.join();

  c->SetEnabled(true);
  hands.LetGo();
  c->ReturnHome();
  c.reset();  // joins timers and kill tasks

  EXPECT_FALSE(screen->Captured());
  EXPECT_TRUE(hands.DesktopKeys().empty());
  EXPECT_TRUE(hands.DesktopButtons().empty());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].link->KeysAtLeave(), 0) << "link " << i << " of " << all.size();
    EXPECT_FALSE(all[i].link->Recv().ReleaseHeld()) << "link " << i << " of " << all.size();
  }
}

}  // namespace
}  // namespace coretest
