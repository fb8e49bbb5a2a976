// The link writer's batching steps: draining the output queue into a batch
// and keeping only the last of each run of pointer moves. Baseline in the
// same run: copying the same 256 messages into a reused vector.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "alloc_count.h"
#include "app/link/link_table.h"
#include "base/queue.h"
#include "proto/msg.h"

namespace {

// 256 messages: runs of `run` moves separated by one button message.
std::vector<proto::Msg> Mixed(int run) {
  std::vector<proto::Msg> v;
  for (int i = 0; v.size() < app::link::kMaxBatch; ++i) {
    proto::Msg m;
    if (run > 0 && i % (run + 1) == run) {
      m.type = proto::TButton;
      m.button = input::Button::Left;
      m.down = (i / (run + 1)) % 2 == 0;
    } else {
      m.type = proto::TMove;
      m.x = i;
      m.y = 540;
    }
    v.push_back(m);
  }
  return v;
}

// Arg: moves per run (0: moves only).
void CoalesceMoves(benchmark::State& state) {
  const auto src = Mixed(static_cast<int>(state.range(0)));
  std::vector<proto::Msg> batch;
  batch.reserve(app::link::kMaxBatch);
  size_t kept = 0;
  bench::AllocScope allocs;
  for (auto _ : state) {
    batch.assign(src.begin(), src.end());
    app::link::CoalesceMoves(batch);
    kept = batch.size();
    benchmark::DoNotOptimize(batch.data());
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["allocs/batch"] = static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(CoalesceMoves)->Arg(0)->Arg(1)->Arg(8);

// Baseline: the copy that CoalesceMoves starts with.
void CopyBatch(benchmark::State& state) {
  const auto src = Mixed(static_cast<int>(state.range(0)));
  std::vector<proto::Msg> batch;
  batch.reserve(app::link::kMaxBatch);
  for (auto _ : state) {
    batch.assign(src.begin(), src.end());
    benchmark::DoNotOptimize(batch.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(CopyBatch)->Arg(0)->Arg(1)->Arg(8);

// The Sink side and the writer side of the output queue on one thread:
// 256 TrySend (as Link::Send does), then the writer's drain with TryRecv.
void QueueHandoff(benchmark::State& state) {
  auto note = std::make_shared<base::Notifier>();
  base::Queue<proto::Msg> out(app::link::kOutQueue, note);
  const auto src = Mixed(0);
  std::vector<proto::Msg> batch;
  batch.reserve(app::link::kMaxBatch);
  bench::AllocScope allocs;
  for (auto _ : state) {
    for (const auto& m : src) out.TrySend(m);
    batch.clear();
    while (auto m = out.TryRecv()) batch.push_back(std::move(*m));
    benchmark::DoNotOptimize(batch.data());
  }
  state.counters["allocs/msg"] =
      static_cast<double>(allocs.Count()) / static_cast<double>(state.iterations() * static_cast<int64_t>(src.size()));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(src.size()));
}
BENCHMARK(QueueHandoff);

}  // namespace
