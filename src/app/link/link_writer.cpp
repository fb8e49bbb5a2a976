// The link's writer: batches queued messages into one write each.
#include <random>
#include <vector>

#include "app/link/link.h"
#include "term/term.h"

namespace app::link {

// The first message of a batch: `out_`'s when something waits there, else
// whichever of the three queues has one (a random one of those that have).
// Empty when nothing waits, or when the link is done and `out_` is empty.
std::optional<proto::Msg> Link::firstMessage(uint32_t pick, bool* file) {
  *file = false;
  if (auto m = out_.TryRecv()) return m;
  if (IsDone()) return std::nullopt;
  base::Queue<proto::Msg>* queues[] = {&file_out_, &clip_out_, &out_};
  const size_t first = pick % 3;
  for (size_t k = 0; k < 3; ++k) {
    base::Queue<proto::Msg>* q = queues[(first + k) % 3];
    if (auto m = q->TryRecv()) {
      *file = q == &file_out_;
      return m;
    }
  }
  return std::nullopt;
}

void FillBatch(std::vector<proto::Msg>& batch, proto::Msg first, bool from_file, base::Queue<proto::Msg>& out,
               base::Queue<proto::Msg>& files) {
  batch.clear();
  size_t file_bytes = from_file ? first.data.size() : 0;
  batch.push_back(std::move(first));
  while (batch.size() < kMaxBatch) {
    auto m = out.TryRecv();
    if (!m) break;
    batch.push_back(std::move(*m));
  }
  CoalesceMoves(batch);
  // Pieces that wait behind the first go in the same write, after the
  // input: one TLS write and one system call for several pieces instead of
  // one each. The budget keeps the write short, because input queued while
  // it runs waits for all of it.
  while (from_file && file_bytes < kFileWriteBudget && batch.size() < kMaxBatch) {
    auto m = files.TryRecv();
    if (!m) break;
    file_bytes += m->data.size();
    batch.push_back(std::move(*m));
  }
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
      bool file = false;
      if (auto first = firstMessage(static_cast<uint32_t>(rng()), &file)) {
        FillBatch(batch, std::move(*first), file, out_, file_out_);
        // A pong taken from the queue lets the reader answer the next ping.
        for (const proto::Msg& m : batch) {
          if (m.type == proto::TPong) pong_queued_.store(false, std::memory_order_release);
        }
      }
      // An empty batch still finishes a write Send started.
      if (!batch.empty() || c_->WritePending()) {
        auto written = c_->WriteMsgs(batch);
        if (!written) {
          (void)writeFailed(written.error());
          return;
        }
        for (proto::Msg& m : batch) {
          if (m.type == proto::TBye) MarkFarewellWritten();
          // The sender fills the buffer of a piece that went out with a
          // later one.
          if (m.type == proto::TFile && m.kind == proto::FileData) c_->GiveBack(std::move(m.data));
        }
        continue;
      }
    }
    if (IsDone()) return;
    if (!note_->Wait(seen, done)) return;
  }
}

}  // namespace app::link
