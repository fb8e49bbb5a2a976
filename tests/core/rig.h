// A Controller over fakes, with a fake clock, for the Controller tests.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "core/controller.h"
#include "fakes.h"
#include "geom/desktop.h"

namespace coretest {

using namespace std::chrono_literals;

inline const geom::Desktop kHD{geom::Rect{0, 0, 1920, 1080}};

struct PeerSpec {
  std::string name = "peer";
  std::string id{};  // the name when empty
  geom::Place place{geom::Right, geom::AlignCenter};
  geom::Desktop desk = kHD;
  bool accept = true;
  bool auto_side = false;
  bool blocked = false;
  bool drag = false;
  bool drag_out = false;
  core::KeyMapper map_key{};
};

struct Peer {
  core::RemoteRef r{};
  std::shared_ptr<RecordingSink> sink{};
  std::shared_ptr<std::atomic<int>> kills{};
};

class Rig {
 public:
  explicit Rig(geom::Desktop local = kHD, core::ControllerTiming timing = {})
      : screen(std::make_shared<FakeScreen>()),
        c(core::NewController(screen, local, core::ControllerSettings{.clock = &clock, .timing = timing})) {}

  Peer Add(PeerSpec spec) {
    Peer p{nullptr, std::make_shared<RecordingSink>(), std::make_shared<std::atomic<int>>(0)};
    auto kills = p.kills;
    p.r = c->AddRemote(core::RemoteOptions{
        .id = spec.id.empty() ? spec.name : spec.id,
        .name = spec.name,
        .side = spec.place.side,
        .align = spec.place.align,
        .desk = spec.desk,
        .accept_input = spec.accept,
        .auto_side = spec.auto_side,
        .blocked = spec.blocked,
        .drag = spec.drag,
        .drag_out = spec.drag_out,
        .map_key = spec.map_key,
        .sink = p.sink,
        .kill = [kills] { kills->fetch_add(1); },
    });
    return p;
  }

  // Every event queued so far, oldest first.
  std::vector<core::Event> Events() {
    std::vector<core::Event> out;
    while (auto e = c->Events().TryRecv()) out.push_back(std::move(*e));
    return out;
  }
  std::vector<core::EventKind> Kinds() {
    std::vector<core::EventKind> out;
    for (const auto& e : Events()) out.push_back(e.kind);
    return out;
  }

  void Advance(base::Duration d) { clock.Advance(d); }

  base::FakeClock clock;
  std::shared_ptr<FakeScreen> screen{};
  std::unique_ptr<core::Controller> c{};
};

inline input::Key K(std::uint32_t usage) { return input::Key{.usage = usage}; }

}  // namespace coretest
