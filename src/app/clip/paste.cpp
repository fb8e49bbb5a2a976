// Paste interception: the held-back chord, the fetch and the paste again.
#include "app/clip/paste.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/files/names.h"
#include "app/files/placing.h"
#include "app/link/key_compat.h"
#include "app/values/values.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/path_text.h"
#include "base/queue.h"
#include "keymap/usage.h"
#include "term/term.h"

namespace app::clip {

namespace {

// The end of one fetch, handed from its callback to the waiting paste.
struct Fetched {
  std::vector<std::filesystem::path> tops;
  std::optional<base::Error> err;
};

}  // namespace

PasteInterception::PasteInterception(const settings::Options& o, desktop::ClipboardAccess& desk,
                                     desktop::FrontWindow& front, core::Controller& ctrl, link::LinkTable& links,
                                     ClipSharing& clip, batches::FileBatches& batches, base::TaskGroup& tasks,
                                     bool injects)
    : o_(o),
      desk_(desk),
      front_(front),
      ctrl_(ctrl),
      links_(links),
      clip_(clip),
      batches_(batches),
      tasks_(tasks),
      injects_(injects) {}

bool PasteInterception::Pasting() const {
  std::lock_guard lock(mu_);
  return pasting_;
}

bool PasteInterception::KeyDown(const input::Key& key, bool ctrl, bool meta) {
  if (!desk_.LazyPaste() || key.usage != keymap::kV) return false;
  // Only the complete chord: Command on a Mac; elsewhere Ctrl, and not
  // Ctrl with the Windows key, which the system means for something else.
  const bool chord = o_.OS == "darwin" ? meta : ctrl && !meta;
  if (!chord) return false;
  std::shared_ptr<ClipOffer> offer = clip_.OfferNow();
  if (!offer || clip_.Now() - offer->at > o_.Timing.offer_keep) return false;
  // Virtual files on the clipboard are pasted by the platform itself,
  // unless the front window is known not to take them.
  if (offer->placed.load() && desk_.VirtualFront().value_or(true)) return false;
  bool busy = false;
  {
    std::lock_guard lock(mu_);
    busy = pasting_;
    pasting_ = true;
  }
  if (busy) {
    term::Debugf("클립보드: 앞의 붙여넣기 파일을 아직 받는 중이라 이번 붙여넣기는 건너뜀");
    return true;
  }
  if (!batches_.Spawn("paste", [this, offer](std::stop_token) { Offer(offer); })) {
    // Nothing will fetch: the key goes through and pastes what is there.
    std::lock_guard lock(mu_);
    pasting_ = false;
    return false;
  }
  return true;
}

bool PasteInterception::FromPeer(link::Link& l, const input::Key& key, bool down) {
  if (!desk_.LazyPaste()) return false;
  // The modifiers as the peer holds them on this computer.
  core::Receiver& r = l.Recv();
  const bool ctrl = down && (r.HoldingKey(keymap::kLeftCtrl) || r.HoldingKey(keymap::kRightCtrl));
  const bool meta = down && (r.HoldingKey(keymap::kLeftMeta) || r.HoldingKey(keymap::kRightMeta));
  return peerKey(key, down, ctrl, meta);
}

bool PasteInterception::peerKey(const input::Key& key, bool down, bool ctrl, bool meta) {
  if (!desk_.LazyPaste()) return false;
  if (down) {
    {
      // The peer's auto-repeat of a press held back is dropped with it.
      std::lock_guard lock(mu_);
      if (swallow_.contains(key.ID())) return true;
    }
    if (!KeyDown(key, ctrl, meta)) return false;
    std::lock_guard lock(mu_);
    swallow_.insert(key.ID());
    return true;
  }
  std::lock_guard lock(mu_);
  return swallow_.erase(key.ID()) > 0;
}

void PasteInterception::Offer(const std::shared_ptr<ClipOffer>& offer) {
  auto finish = [this] {
    std::lock_guard lock(mu_);
    pasting_ = false;
  };
  link::LinkRef l = links_.Find(offer->peer_id);
  if (!l || l->IsDone()) {
    // The user asked for a paste: it goes to whatever the clipboard holds.
    finish();
    clip_.ClearOffer(offer);
    Press();
    return;
  }
  const std::stop_token stop = tasks_.Token();
  const std::string name = files::ListName(offer->list);

  if (front_.FrontApp() == link::kFinderApp) {
    base::Result<std::string> folder = desk_.FinderFolder();
    if (!folder && folder.error().Is(desktop::kErrNotAvailable)) {
      // The desktop cannot tell the folder: the paste goes to the clipboard.
    } else if (!folder) {
      term::Debugf("클립보드: Finder 폴더를 알 수 없어 클립보드로 붙여넣음: %v", folder.error());
    } else if (!folder->empty()) {
      const files::TopEntries tops = files::TopsOf(offer->list);
      std::vector<files::Placeholder> dests;
      dests.reserve(tops.items.size());
      // Each entry gets its place at once, so the user sees where the files
      // will be while they arrive.
      for (const files::PromiseItem& item : tops.items) {
        dests.push_back(files::MakePlaceholder(files::UniquePath(*folder, item.Name), item.Dir));
      }
      term::Debugf("클립보드: Finder 폴더 %s에 붙여넣으며 '%s'에서 %s을(를) 가져옴", *folder, offer->peer, name);
      auto ended = std::make_shared<base::Queue<bool>>(1);
      batches_.ReceiveInto(
          l, offer->seq, offer->list, std::move(dests),
          [ended](std::vector<std::filesystem::path>, std::optional<base::Error>) { ended->TrySend(true); });
      // The folder paste ends here; the offer stays for a later paste.
      (void)ended->Recv(stop);
      finish();
      return;
    }
  }

  term::Debugf("클립보드: 붙여넣으며 '%s'에서 %s을(를) 가져옴", offer->peer, name);
  auto result = std::make_shared<base::Queue<Fetched>>(1);
  auto done = [result](std::vector<std::filesystem::path> tops, std::optional<base::Error> err) {
    result->TrySend(Fetched{std::move(tops), std::move(err)});
  };
  if (offer->set) {
    offer->set->FetchAll(std::move(done));
  } else {
    auto req = std::make_shared<files::FetchReq>();
    req->expect = offer->list;
    req->done = std::move(done);
    l->Files().AskFetch(offer->seq, req, values::errLinkClosed());
  }
  std::optional<Fetched> got = result->Recv(stop);
  if (!got) {
    finish();
    return;
  }
  if (got->err) {
    term::Printf("⚠ '%s'에서 복사한 파일을 받지 못했습니다: %v", offer->peer, *got->err);
    finish();
    return;
  }
  clip_.ClearOffer(offer);
  std::vector<std::string> paths;
  paths.reserve(got->tops.size());
  for (const auto& p : got->tops) paths.push_back(base::UTF8(p));
  clip_.ReceiveFiles(offer->peer, paths, name);
  // The clipboard task puts them on the clipboard meanwhile.
  const bool waited = base::SleepCtx(stop, o_.Timing.paste_settle);
  finish();
  if (waited) Press();
}

void PasteInterception::Press() {
  if (!injects_) return;
  const uint32_t mod = o_.OS == "darwin" ? keymap::kLeftMeta : keymap::kLeftCtrl;
  const input::Key modifier{.usage = mod};
  const input::Key v{.usage = keymap::kV};
  o_.Injector->Key(modifier, true);
  o_.Injector->Key(v, true);
  o_.Injector->Key(v, false);
  // A modifier the user still holds, here or from a controlling peer, stays
  // down on the system: releasing it would end the user's own chord.
  if (!modifierHeld(mod)) o_.Injector->Key(modifier, false);
}

bool PasteInterception::modifierHeld(uint32_t usage) {
  if (ctrl_.HoldsLocalKey(usage)) return true;
  for (const link::LinkRef& l : links_.All()) {
    if (!l->IsDone() && l->Recv().HoldingKey(usage)) return true;
  }
  return false;
}

}  // namespace app::clip
