// The link's writer: batches queued messages into one write each.
#include <random>
#include <vector>

#include "app/link.h"
#include "ui/ui.h"

namespace app {

namespace {

// The first message of a batch: `out`'s when something waits there, else
// whichever of the three queues has one (a random one of those that have).
// Empty when nothing waits, or when the link is done and `out` is empty.
std::optional<proto::Msg> firstMessage(Link& l, std::minstd_rand& rng) {
  if (auto m = l.out.TryRecv()) return m;
  if (l.isDone()) return std::nullopt;
  base::Queue<proto::Msg>* queues[] = {&l.fileOut, &l.clipOut, &l.out};
  const size_t first = rng() % 3;
  for (size_t k = 0; k < 3; ++k) {
    if (auto m = queues[(first + k) % 3]->TryRecv()) return m;
  }
  return std::nullopt;
}

}  // namespace

void Link::writeLoop() {
  std::minstd_rand rng(static_cast<uint32_t>(sinceStart()));
  std::vector<proto::Msg> batch;
  batch.reserve(64);
  auto done = doneToken();
  for (;;) {
    const uint64_t seen = note->Generation();
    {
      // Taking from the queues and writing happen under send_mu_, so Send
      // cannot write past a message taken but not yet written.
      std::lock_guard lock(send_mu_);
      batch.clear();
      if (auto first = firstMessage(*this, rng)) {
        batch.push_back(std::move(*first));
        while (batch.size() < kMaxBatch) {
          auto m = out.TryRecv();
          if (!m) break;
          batch.push_back(std::move(*m));
        }
        coalesceMoves(batch);
      }
      // An empty batch still finishes a write Send started.
      if (!batch.empty() || c->WritePending()) {
        auto written = c->WriteMsgs(batch);
        if (!written) {
          if (!isDone()) ui::Debugf("'%s' write: %v", shown, written.error());
          close();
          return;
        }
        continue;
      }
    }
    if (isDone()) return;
    if (!note->Wait(seen, done)) return;
  }
}

}  // namespace app
