// The link's writer: batches queued messages into one write each.
#include <random>
#include <vector>

#include "app/link.h"
#include "ui/ui.h"

namespace app {

namespace {

// The first message of a batch: `out` when something waits there, else
// whichever of the three queues is ready first (a random one of those ready
// when several are). Empty when the link is done.
std::optional<proto::Msg> firstMessage(Link& l, std::minstd_rand& rng) {
  auto done = l.doneToken();
  for (;;) {
    uint64_t seen = l.note->Generation();
    if (auto m = l.out.TryRecv()) return m;
    if (l.isDone()) return std::nullopt;
    base::Queue<proto::Msg>* queues[] = {&l.fileOut, &l.clipOut, &l.out};
    size_t first = rng() % 3;
    for (size_t k = 0; k < 3; ++k) {
      if (auto m = queues[(first + k) % 3]->TryRecv()) return m;
    }
    if (!l.note->Wait(seen, done)) return std::nullopt;
  }
}

}  // namespace

void Link::writeLoop() {
  std::minstd_rand rng(static_cast<uint32_t>(sinceStart()));
  std::vector<proto::Msg> batch;
  batch.reserve(64);
  for (;;) {
    auto first = firstMessage(*this, rng);
    if (!first) return;
    batch.clear();
    batch.push_back(std::move(*first));
    while (batch.size() < kMaxBatch) {
      auto m = out.TryRecv();
      if (!m) break;
      batch.push_back(std::move(*m));
    }
    coalesceMoves(batch);
    auto written = c->WriteMsgs(batch);
    if (!written) {
      if (!isDone()) ui::Debugf("'%s' write: %v", shown, written.error());
      close();
      return;
    }
  }
}

}  // namespace app
