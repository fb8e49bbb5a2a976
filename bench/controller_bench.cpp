// Controller::OnMouseMove and OnMouseButton on the capture path, while this
// computer controls a peer and while it is local. Baseline in the same run:
// taking an uncontended mutex and making one virtual Sink call with a TMove,
// the least any locked controller must do per event.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "alloc_count.h"
#include "core/controller.h"
#include "core/local_screen.h"
#include "core/sink.h"
#include "geom/desktop.h"

namespace {

class NullScreen final : public core::LocalScreen {
 public:
  void Capture(bool, std::int32_t, std::int32_t) override {}
  void WarpCursor(std::int32_t, std::int32_t) override {}
};

// Counts what the Controller sends; accepts everything.
class CountingSink final : public core::Sink {
 public:
  bool Send(const proto::Msg& msg) override {
    sent.fetch_add(1, std::memory_order_relaxed);
    last_x = msg.x;
    return true;
  }
  std::atomic<uint64_t> sent{0};
  int32_t last_x = 0;
};

const geom::Desktop kHD{geom::Rect{0, 0, 1920, 1080}};

struct Rig {
  Rig() : c(core::NewController(std::make_shared<NullScreen>(), kHD)) {
    peer = c->AddRemote(core::RemoteOptions{
        .id = "b",
        .name = "peer",
        .side = geom::Right,
        .align = geom::AlignCenter,
        .desk = kHD,
        .accept_input = true,
        .sink = sink,
    });
  }
  // Crosses the right edge and takes the virtual pointer to the middle of the
  // peer, away from every edge. The local pointer is then parked at (960, 540).
  bool Enter() {
    c->OnMouseMove(1919, 540);
    if (!c->Remote()) return false;
    c->OnMouseMove(960 + 900, 540);
    return c->Remote();
  }
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::unique_ptr<core::Controller> c;
  core::RemoteRef peer;
};

void OnMouseMoveRemote(benchmark::State& state) {
  Rig rig;
  if (!rig.Enter()) {
    state.SkipWithError("the controller did not enter the peer");
    return;
  }
  const uint64_t sent0 = rig.sink->sent.load();
  bench::AllocScope allocs;
  int32_t dx = 1;
  for (auto _ : state) {
    // Each report is the park point plus the motion since the last one.
    benchmark::DoNotOptimize(rig.c->OnMouseMove(960 + dx, 540));
    dx = -dx;
  }
  state.counters["allocs/op"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
  state.counters["sent/op"] =
      static_cast<double>(rig.sink->sent.load() - sent0) / static_cast<double>(state.iterations());
  if (!rig.c->Remote()) state.SkipWithError("control came home during the run");
}
BENCHMARK(OnMouseMoveRemote);

void OnMouseMoveLocal(benchmark::State& state) {
  Rig rig;
  bench::AllocScope allocs;
  int32_t x = 900;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.c->OnMouseMove(x, 540));
    x = x == 900 ? 901 : 900;
  }
  state.counters["allocs/op"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
}
BENCHMARK(OnMouseMoveLocal);

void OnMouseButtonRemote(benchmark::State& state) {
  Rig rig;
  if (!rig.Enter()) {
    state.SkipWithError("the controller did not enter the peer");
    return;
  }
  bench::AllocScope allocs;
  bool down = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.c->OnMouseButton(input::Button::Left, down));
    down = !down;
  }
  state.counters["allocs/op"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
}
BENCHMARK(OnMouseButtonRemote);

void OnKeyRemote(benchmark::State& state) {
  Rig rig;
  if (!rig.Enter()) {
    state.SkipWithError("the controller did not enter the peer");
    return;
  }
  bench::AllocScope allocs;
  bool down = true;
  const input::Key a{.usage = 0x70004};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rig.c->OnKey(a, down));
    down = !down;
  }
  state.counters["allocs/op"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
}
BENCHMARK(OnKeyRemote);

// One step of the virtual pointer over the peer's monitors, the geometry part
// of OnMouseMoveRemote.
void DesktopStep(benchmark::State& state) {
  const geom::Desktop two{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 2560, 1440}};
  bench::AllocScope allocs;
  int32_t dx = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(two.Step(1800, 540, dx, 0));
    dx = -dx;
  }
  state.counters["allocs/op"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
}
BENCHMARK(DesktopStep);

// The baseline: one lock and one Sink call per event.
void LockedSinkCall(benchmark::State& state) {
  std::mutex mu;
  std::shared_ptr<core::Sink> sink = std::make_shared<CountingSink>();
  proto::Msg m;
  m.type = proto::TMove;
  int32_t dx = 1;
  for (auto _ : state) {
    std::lock_guard lock(mu);
    m.x = 960 + dx;
    benchmark::DoNotOptimize(sink->Send(m));
    dx = -dx;
  }
}
BENCHMARK(LockedSinkCall);

}  // namespace
