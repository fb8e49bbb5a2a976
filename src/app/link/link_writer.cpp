// The link's writer: batches queued messages into one write each.
#include <random>
#include <vector>

#include "app/link/link.h"
#include "ui/ui.h"

namespace app {

// The first message of a batch: `out_`'s when something waits there, else
// whichever of the three queues has one (a random one of those that have).
// Empty when nothing waits, or when the link is done and `out_` is empty.
std::optional<proto::Msg> Link::firstMessage(uint32_t pick) {
  if (auto m = out_.TryRecv()) return m;
  if (IsDone()) return std::nullopt;
  base::Queue<proto::Msg>* queues[] = {&file_out_, &clip_out_, &out_};
  const size_t first = pick % 3;
  for (size_t k = 0; k < 3; ++k) {
    if (auto m = queues[(first + k) % 3]->TryRecv()) return m;
  }
  return std::nullopt;
}

void Link::writeLoop() {
  std::minstd_rand rng(static_cast<uint32_t>(sinceStart()));
  std::vector<proto::Msg> batch;
  batch.reserve(64);
  auto done = DoneToken();
  for (;;) {
    const uint64_t seen = note_->Generation();
    {
      // Taking from the queues and writing happen under send_mu_, so Send
      // cannot write past a message taken but not yet written.
      std::lock_guard lock(send_mu_);
      batch.clear();
      if (auto first = firstMessage(static_cast<uint32_t>(rng()))) {
        batch.push_back(std::move(*first));
        while (batch.size() < kMaxBatch) {
          auto m = out_.TryRecv();
          if (!m) break;
          batch.push_back(std::move(*m));
        }
        CoalesceMoves(batch);
      }
      // An empty batch still finishes a write Send started.
      if (!batch.empty() || c_->WritePending()) {
        auto written = c_->WriteMsgs(batch);
        if (!written) {
          if (!IsDone()) ui::Debugf("'%s' write: %v", shown_, written.error());
          Close();
          return;
        }
        continue;
      }
    }
    if (IsDone()) return;
    if (!note_->Wait(seen, done)) return;
  }
}

}  // namespace app
