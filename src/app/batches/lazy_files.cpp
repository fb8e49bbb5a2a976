#include "app/batches/lazy_files.h"

#include "app/batches/file_batches.h"
#include "app/files/batch.h"
#include "app/files/fetches.h"
#include "app/files/staging.h"
#include "app/values/values.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace app::batches {

namespace {

// The fetches of one offered batch.
class PeerFetcher final : public vfile::Fetcher {
 public:
  PeerFetcher(std::shared_ptr<Gate<FileBatches>> gate, std::string peer_id, std::string peer, uint32_t seq,
              proto::FileList list)
      : gate_(std::move(gate)),
        peer_id_(std::move(peer_id)),
        peer_(std::move(peer)),
        seq_(seq),
        list_(std::move(list)),
        name_(files::ListName(list_)) {}

  base::Result<std::shared_ptr<void>> Start(Hooks hooks) override {
    link::LinkRef l;
    gate_->With([&](FileBatches& n) { l = n.Links().Find(peer_id_); });
    if (!l || l->IsDone()) return base::Fail(noLink());
    auto req = std::make_shared<files::FetchReq>();
    req->stage = std::string(files::kStageLazy);
    req->expect = list_;
    req->begin = std::move(hooks.begin);
    req->progress = std::move(hooks.progress);
    req->done = [done = std::move(hooks.done)](std::vector<std::filesystem::path>, std::optional<base::Error> err) {
      done(std::move(err));
    };
    term::Debugf("가상 파일: 읽기 시작해 '%s'에서 %s(%s)을(를) 가져옴", l->Shown(), name_,
                 files::SizeText(list_.total));
    l->Files().AskFetch(seq_, req, values::errLinkClosed());
    return std::shared_ptr<void>(req);
  }

  bool Cancel(const std::shared_ptr<void>& fetch) override {
    link::LinkRef l;
    gate_->With([&](FileBatches& n) { l = n.Links().Find(peer_id_); });
    if (!l || l->IsDone()) return false;
    term::Debugf("가상 파일: 읽는 프로그램이 없어 %s 받기를 그만둠", name_);
    l->Files().Fetches()->Cancel(seq_, std::static_pointer_cast<files::FetchReq>(fetch));
    return true;
  }

  bool Spawn(std::function<void()> fn) override {
    bool started = false;
    gate_->With([&](FileBatches& n) { started = n.Spawn("virtual files", [fn](std::stop_token) { fn(); }); });
    return started;
  }

  void Failed(const base::Error& err, bool shown) override {
    if (!shown) {
      term::Debugf("가상 파일: '%s'에서 %s 받기를 그만둠: %v", peer_, name_, err);
      return;
    }
    // The peer's name while it is linked, else its id.
    std::string who = peer_id_;
    gate_->With([&](FileBatches& n) {
      if (link::LinkRef l = n.Links().Find(peer_id_); l && !l->IsDone()) who = l->Shown();
    });
    term::Printf("⚠ '%s'에서 %s을(를) 받지 못했습니다: %v", who, name_, err);
  }

 private:
  static base::Error noLink() { return base::Error(std::string(i18n::T("보내는 컴퓨터와 연결이 끊겼습니다"))); }

  const std::shared_ptr<Gate<FileBatches>> gate_;
  const std::string peer_id_, peer_;
  const uint32_t seq_;
  const proto::FileList list_;
  const std::string name_;
};

}  // namespace

base::Result<std::shared_ptr<vfile::LazySet>> NewLazySet(std::shared_ptr<Gate<FileBatches>> gate,
                                                         const std::string& peer_id, const std::string& peer,
                                                         uint32_t seq, const proto::FileList& list) {
  auto plan = files::RecvPaths(list);
  if (!plan || plan->sum != list.total) return base::Fail(base::Error(std::string(i18n::T("목록이 잘못되었습니다"))));
  vfile::LazyPlan lazy{{}, values::errLazyGone()};
  lazy.items.reserve(list.items.size());
  for (size_t i = 0; i < list.items.size(); ++i) {
    const proto::FileItem& it = list.items[i];
    lazy.items.push_back(vfile::Item{plan->paths[i], it.dir, it.size, it.time});
  }
  return vfile::LazySet::Make(std::move(lazy),
                              std::make_shared<PeerFetcher>(std::move(gate), peer_id, peer, seq, list));
}

}  // namespace app::batches
