#include "app/clip/clip_task.h"

#include <chrono>

#include "app/clip/clip_sharing.h"
#include "app/files/batch.h"
#include "app/link/link_table.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "proto/split.h"
#include "term/term.h"

namespace app::clip {

int64_t CodePoints(std::string_view text) {
  int64_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

ClipTask::ClipTask(ClipSharing& n, desktop::ClipboardAccess& desk, std::shared_ptr<settings::Clipboard> clip,
                   base::Duration poll)
    : n_(n), desk_(desk), clip_(std::move(clip)), every_(poll) {}

bool ClipTask::Push(ClipIn in) { return in_.TrySend(std::move(in)); }

bool ClipTask::PushWait(ClipIn in, std::stop_token stop, base::Duration limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The generation is read first: a receive that makes room after the
    // failed try moves it, so the wait below cannot miss it.
    const uint64_t seen = note_->Generation();
    if (in_.TrySend(std::move(in))) return true;
    if (!note_->Wait(seen, stop, until) && (stop.stop_requested() || std::chrono::steady_clock::now() >= until)) {
      return false;
    }
  }
}

void ClipTask::Flush(const std::string& peer_id) {
  if (!peer_id.empty()) (void)flush_.TrySend(peer_id);
}

void ClipTask::LinkUp() {
  link_up_.store(true);
  note_->Notify();
}

void ClipTask::Run(std::stop_token stop) {
  thread_.Attach();
  last_seq_ = clip_->Seq();
  auto next = std::chrono::steady_clock::now() + every_;
  for (;;) {
    const uint64_t seen = note_->Generation();
    if (stop.stop_requested()) break;
    if (link_up_.exchange(false)) {
      resend();
      continue;
    }
    if (auto ask = flush_.TryRecv()) {
      // A copy made just before the pointer moved is seen first.
      poll();
      flush(*ask);
      continue;
    }
    if (auto in = in_.TryRecv()) {
      apply(*in);
      continue;
    }
    if (std::chrono::steady_clock::now() >= next) {
      poll();
      // A successor seen here before its own word comes is not missed.
      resend();
      next = std::chrono::steady_clock::now() + every_;
      continue;
    }
    (void)note_->Wait(seen, stop, next);
  }
  // The links kept for the text go with the task: none outlives the link
  // table.
  forgetText();
}

void ClipTask::wrote() {
  KP_DCHECK_ON_THREAD(thread_);
  last_seq_ = clip_->Seq();
}

void ClipTask::forgetFiles() {
  files_.clear();
  sent_.clear();
}

void ClipTask::poll() {
  KP_DCHECK_ON_THREAD(thread_);
  const uint64_t seq = clip_->Seq();
  if (seq == last_seq_) return;
  // The virtual files this computer placed still own the clipboard: the
  // change is this program's own.
  if (auto offer = n_.OfferNow(); offer && offer->placed.load() && desk_.VirtualHeld()) {
    last_seq_ = seq;
    return;
  }
  if (!n_.ShareOn() || !n_.AnyPeer()) {
    last_seq_ = seq;
    forgetText();
    forgetFiles();
    n_.Batches().WithdrawClipOffers();
    return;
  }
  if (clip_->HasFiles()) {
    auto list = clip_->ReadFiles();
    if (!list) {
      term::Debugf("클립보드(파일) 읽기 실패(다음에 다시 시도): %v", list.error());
      return;
    }
    if (!list->empty()) {
      last_seq_ = seq;
      // Files a peer sent, seen only now because the change number lagged
      // behind the write: they are not a copy made here.
      if (files_known_ && *list == last_files_) return;
      forgetText();
      files_known_ = false;
      n_.SetOffer(nullptr);
      if (*list != files_) n_.Batches().WithdrawClipOffers();
      // Even the same list is taken anew, so every peer gets it again at
      // its next flush.
      files_ = std::move(*list);
      sent_.clear();
      term::Debugf("클립보드: 파일 %d개 복사됨(넘어가면 보냄)", static_cast<int64_t>(files_.size()));
      return;
    }
  }
  forgetFiles();
  n_.Batches().WithdrawClipOffers();
  auto read = clip_->ReadText(kMaxClipText);
  if (!read) {
    term::Debugf("클립보드 읽기 실패(다음에 다시 시도): %v", read.error());
    return;
  }
  last_seq_ = seq;
  if (read->too_big) {
    forgetText();
    term::Printf("💡 복사한 글자가 1MB를 초과하여 전송하지 않았습니다.");
    return;
  }
  files_known_ = false;
  n_.SetOffer(nullptr);
  if (!read->ok) {
    forgetText();
    return;
  }
  // The text this computer wrote or sent last, seen again: no echo.
  if (known_ && read->text == last_text_) return;
  last_text_ = std::move(read->text);
  known_ = true;
  const int sent = n_.SendText(last_text_, text_to_);
  text_seq_ = n_.LastSeq();
  if (sent > 0) term::Debugf("클립보드: 글자 %d자를 %d대에 보냄", CodePoints(last_text_), static_cast<int64_t>(sent));
}

void ClipTask::resend() {
  KP_DCHECK_ON_THREAD(thread_);
  if (text_to_.empty()) return;
  // Sharing turned off since the copy: nothing more leaves.
  if (!n_.ShareOn()) {
    forgetText();
    return;
  }
  const base::TimePoint now = n_.Now();
  for (auto it = text_to_.begin(); it != text_to_.end();) {
    TextTo& to = it->second;
    if (to.on && !to.on->Replaced()) {
      // The link that took the text, still up; or one that ended otherwise
      // (lost, closed), whose next link is no successor.
      if (to.on->IsDone()) {
        it = text_to_.erase(it);
      } else {
        ++it;
      }
      continue;
    }
    if (!to.gone) to.gone = now;
    // The link that stays: the peer's link now, when it is not the replaced
    // one, and the same run of the peer (one started since never had it).
    if (link::LinkRef l = n_.Links().Find(it->first); l && l != to.on && !l->IsDone() && !l->Replaced()) {
      const int64_t started = l->Peer().Started();
      if (!l->PeerClip() || (to.started != 0 && started != 0 && to.started != started)) {
        it = text_to_.erase(it);
        continue;
      }
      // A busy queue or a link closed meanwhile is tried again at the next
      // look, within the wait.
      if (l->SendClipText(proto::SplitClip(text_seq_, last_text_)) == link::Link::ClipSend::kSent) {
        term::Debugf("클립보드: 복사한 글자를 새 연결로 바뀐 '%s'에 다시 보냄", l->Shown());
        to = TextTo{l, started, std::nullopt};
        ++it;
        continue;
      }
    }
    if (now - *to.gone > link::kHandOverFor) {
      it = text_to_.erase(it);
    } else {
      ++it;
    }
  }
}

void ClipTask::flush(const std::string& peer_id) {
  KP_DCHECK_ON_THREAD(thread_);
  if (files_.empty()) return;
  // Sharing turned off since the copy: nothing more leaves.
  if (!n_.ShareOn()) return;
  link::LinkRef l = n_.Links().Find(peer_id);
  if (!l || l->IsDone() || !l->Peer().Files() || !l->PeerClip()) return;
  // Once on each link: the files go again only when the link that took
  // them is no longer the peer's link (a newer link replaced it, and may
  // have ended it before the files were through), whichever flush comes
  // first on the link that stays.
  if (const auto was = sent_.find(peer_id); was != sent_.end() && was->second.lock() == l) return;
  sent_[peer_id] = l;
  // The clipboard task never waits for a transfer.
  ClipSharing& n = n_;
  n_.Spawn("clipboard files", [&n, l, files = files_](std::stop_token) {
    auto sent = n.Batches().OfferOrSend(l, files, files::kPurposeClip);
    if (sent) return;
    // A link that a newer one replaced: the newer link takes the files when
    // it takes control over.
    if (l->Replaced()) {
      term::Debugf("클립보드: 새 연결로 바뀐 '%s'의 연결로는 복사한 파일을 보내지 못함: %v", l->Shown(), sent.error());
      return;
    }
    term::Printf("⚠ 복사한 파일을 '%s'에 보내지 못했습니다: %v", l->Shown(), sent.error());
  });
}

void ClipTask::apply(ClipIn& in) {
  KP_DCHECK_ON_THREAD(thread_);
  if (!n_.ShareOn()) return;
  const std::string shown = base::PeerText(in.from);
  switch (in.kind) {
    case ClipIn::Kind::kVirtual: {
      if (!in.offer || in.offer != n_.OfferNow() || !desk_.CanPublishVirtual()) return;
      base::Result<void> placed = base::Fail(base::Error(std::string(i18n::T("목록이 잘못되었습니다"))));
      if (in.offer->set) placed = desk_.VirtualClip(in.offer->set);
      if (placed) {
        wrote();
        forgetText();
        known_ = false;
        files_known_ = false;
        in.offer->placed.store(true);
        forgetFiles();
        n_.Batches().WithdrawClipOffers();
        term::Debugf("클립보드: '%s'에서 복사한 %s을(를) 가상 파일로 넣음", shown, files::ListName(in.offer->list));
        return;
      }
      term::Debugf("클립보드: 가상 파일로 넣지 못함: %v", placed.error());
      if (!desk_.LazyPaste()) {
        if (auto fetched = n_.FetchNow(in.offer); !fetched)
          term::Debugf("클립보드: 가져오기 실패: %v", fetched.error());
      }
      return;
    }
    case ClipIn::Kind::kUnvirtual: {
      if (n_.OfferNow() || !desk_.VirtualHeld()) return;
      if (auto cleared = clip_->WriteText(""); !cleared) {
        term::Debugf("클립보드: 거둔 가상 파일을 비우지 못함: %v", cleared.error());
        return;
      }
      wrote();
      forgetText();
      // The empty text is this program's own write. The change number may
      // move only after wrote() has read it; the poll that sees it then
      // must take the empty text as known, or it would send it to the
      // peers and wipe the copy whose offer replaced this one.
      last_text_.clear();
      known_ = true;
      files_known_ = false;
      term::Debugf("클립보드: '%s'에서 거둔 %s의 가상 파일을 비움", shown, files::ListName(in.offer->list));
      return;
    }
    case ClipIn::Kind::kText: {
      if (known_ && in.text == last_text_) return;
      if (auto written = clip_->WriteText(in.text); !written) {
        term::Printf("⚠ '%s'에서 받은 글자를 클립보드에 넣지 못했습니다: %v", shown, written.error());
        return;
      }
      wrote();
      // A text received from a peer is never sent on, nor again.
      forgetText();
      last_text_ = std::move(in.text);
      known_ = true;
      files_known_ = false;
      forgetFiles();
      n_.Batches().WithdrawClipOffers();
      n_.SetOffer(nullptr);
      term::Printf("'%s'에서 복사한 글자(%d자)를 받았습니다.", shown, CodePoints(last_text_));
      return;
    }
    case ClipIn::Kind::kFiles: {
      if (!clip_->HasFiles()) return;
      if (auto written = clip_->WriteFiles(in.files); !written) {
        term::Printf("⚠ '%s'에서 받은 파일을 클립보드에 넣지 못했습니다: %v", shown, written.error());
        return;
      }
      wrote();
      forgetText();
      known_ = false;
      last_files_ = std::move(in.files);
      files_known_ = true;
      forgetFiles();
      n_.Batches().WithdrawClipOffers();
      term::Printf("'%s'에서 복사한 %s을(를) 받았습니다.", shown, in.name);
      return;
    }
  }
}

}  // namespace app::clip
