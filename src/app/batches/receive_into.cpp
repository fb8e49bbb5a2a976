// Fetching an offered batch into destinations that are known before its
// contents arrive (a paste into a file manager's folder, a drop onto named
// targets).
#include <memory>

#include "app/batches/file_batches.h"
#include "app/files/batch.h"
#include "app/values/values.h"
#include "base/path_text.h"
#include "term/term.h"

namespace app::batches {

void FileBatches::ReceiveInto(const link::LinkRef& l, uint32_t seq, const proto::FileList& list,
                              std::vector<files::Placeholder> dests, files::FetchReq::Done finish) {
  const files::TopEntries tops = files::TopsOf(list);
  struct Hooks {
    std::function<void(int64_t)> update;
    std::function<void()> end;
  };
  auto hooks = std::make_shared<std::vector<Hooks>>();
  for (size_t i = 0; i < dests.size(); ++i) {
    Hooks h;
    if (!dests[i].path.empty()) {
      const int64_t size = i < tops.sizes.size() ? tops.sizes[i] : 0;
      if (auto shown = progress_.ShowFileProgress(base::UTF8(dests[i].path), size)) {
        h.update = std::move(shown->update);
        h.end = std::move(shown->end);
      }
    }
    hooks->push_back(std::move(h));
  }
  auto gate = std::make_shared<files::ProgressGate>(o_.Clock ? *o_.Clock : base::RealClock());
  const std::string peer = l->Shown();
  const std::string name = files::ListName(list);
  auto req = std::make_shared<files::FetchReq>();
  req->expect = list;
  req->progress = [gate, hooks, sizes = tops.sizes](int64_t got, int64_t total) {
    if (!gate->Pass(got, total) || total <= 0) return;
    for (size_t i = 0; i < hooks->size(); ++i) {
      if (!(*hooks)[i].update || i >= sizes.size()) continue;
      const double part = static_cast<double>(sizes[i]) * static_cast<double>(got) / static_cast<double>(total);
      (*hooks)[i].update(static_cast<int64_t>(part));
    }
  };
  req->done = [hooks, dests = std::move(dests), peer, name, finish = std::move(finish)](
                  std::vector<std::filesystem::path> staged, std::optional<base::Error> err) {
    if (!err) {
      for (size_t j = 0; j < staged.size() && j < dests.size(); ++j) {
        if (dests[j].path.empty()) continue;
        if (auto placed = files::PlaceItem(staged[j], dests[j]); !placed && !err) err = placed.error();
      }
    }
    if (err) {
      for (const files::Placeholder& d : dests) files::RemovePlaceholder(d);
      term::Printf("⚠ '%s'에서 %s을(를) 받지 못했습니다: %v", peer, name, *err);
    } else {
      term::Printf("'%s'에서 %s을(를) 받아 놓음", peer, name);
    }
    if (finish) finish(std::move(staged), std::move(err));
    for (const Hooks& h : *hooks) {
      if (h.end) h.end();
    }
  };
  l->Files().AskFetch(seq, req, values::errLinkClosed());
}

}  // namespace app::batches
