// What the node and its links need of clipboard sharing, file transfer and
// drags. The clipboard and transfer code builds on these entry points; until
// it is bound, each does the least its callers rely on.
#include <chrono>

#include "app/link.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "ui/ui.h"

namespace app {

namespace {

// A drag handed back to this computer counts this long.
constexpr auto kDragBackFor = std::chrono::seconds(15);

}  // namespace

void Node::clipLoop(std::stop_token /*ctx*/) {
  if (!o_.Clipboard) return;
  // The clipboard task of the clipboard code runs here.
}

void Node::receiveClip(const std::string& peer_name, std::string text) {
  if (!o_.Clipboard) return;
  if (!clipCh.TrySend(ClipItem{peer_name, std::move(text)}))
    ui::Debugf("clipboard from '%s' dropped", base::StripControl(peer_name));
}

void Node::flushClipFiles(const std::string& id) {
  if (!o_.Clipboard || id.empty()) return;
  clipFlush.TrySend(id);
}

void Link::handleClip(const proto::Msg& m) {
  proto::Joined j = clipJoin.Add(proto::kMaxClipText, m);
  if (j.too_big) {
    ui::Debugf("클립보드: '%s'에서 받은 내용이 너무 커서 버림", shown);
    return;
  }
  if (j.done && j.kind == proto::ClipText) n.receiveClip(name, std::move(j.data));
}

void Link::handleFile(const proto::Msg& /*m*/) {
  // Acknowledgements of a running file send; with no send running they are
  // ignored.
}

void Link::fileLoop() {
  // Takes the incoming file messages in order; with no transfer code bound an
  // unfinished transfer is dropped.
  while (fileIn.Recv({})) {
  }
  fileDone.Close();
}

void Node::serveFetch(const LinkRef& l, uint32_t seq) {
  // No offer is held for this peer: tell it so.
  proto::Msg m;
  m.type = proto::TFile;
  m.kind = proto::FileCancel;
  m.seq = seq;
  m.last = true;
  // The receiver translates the reason.
  m.data = std::string(i18n::Key("보낼 파일이 더 이상 없습니다(다시 복사하세요)"));
  l->Send(m);
}

std::string Node::offerPurposes() {
  std::string out;
  if (o_.Drag && o_.Drag->VirtualFiles() && dragReceive()) out = "drag";
  if ((o_.LazyPaste || o_.VirtualClip) && o_.Clipboard && clipShare.load()) out += out.empty() ? "clip" : ",clip";
  return out;
}

bool Node::pasteKey(const input::Key& /*key*/, bool /*down*/, bool /*ctrl*/, bool /*gui*/) {
  // No clipboard offer is pending, so no paste chord is swallowed.
  return false;
}

bool Node::pasteKeyDown(const input::Key& /*key*/, bool /*ctrl*/, bool /*meta*/) { return false; }

void Node::cleanTransfers() {}

void Node::applyDrag() {
  if (o_.Drag && dragOn.load()) {
    ctrl_->SetDragProbe(o_.Drag->Probe());
  } else {
    ctrl_->SetDragProbe(nullptr);
  }
}

bool Node::dragReceive() { return o_.Drag && dragOn.load() && o_.Drag->CanDrop(); }

bool Node::dragOnNow() const { return o_.Drag && dragOn.load(); }

proto::Info Node::capsInfo() {
  proto::Info info;
  info.drag = dragReceive();
  info.drag_out = o_.Drag != nullptr && dragOn.load();
  info.offer = offerPurposes();
  return info;
}

void Node::watchDragReady(std::stop_token ctx) {
  if (!o_.Drag || o_.Drag->CanDrop()) return;
  for (int i = 0; i < 120; ++i) {
    if (!sleepCtx(ctx, std::chrono::milliseconds(500))) return;
    if (o_.Drag->CanDrop()) {
      broadcast(infoMsg(capsInfo()));
      return;
    }
  }
}

void Node::buttonWatch(std::stop_token /*ctx*/) {}

void Node::sendDrag(const std::string& /*id*/, const std::vector<std::string>& /*paths*/) {}

std::shared_ptr<DragState> Link::currentDragIn() {
  std::lock_guard lock(drag_mu_);
  if (dragIn) return dragIn;
  if (dragBack && std::chrono::steady_clock::now() - dragBack->at < kDragBackFor) return dragBack;
  return nullptr;
}

bool Link::dragInput(const proto::Msg& m) {
  std::lock_guard lock(drag_mu_);
  if (!dragIn) return false;
  if (m.type == proto::TButton && !m.down && m.button == input::Button::Left && !dragIn->held) {
    dragIn.reset();
    return true;
  }
  if (m.type == proto::TLeave) {
    if (dragIn->held && n.Opts().Drag) {
      n.Opts().Drag->Cancel();
    } else {
      dragIn.reset();
    }
  }
  return false;
}

void Link::startDragIn() {
  std::lock_guard lock(drag_mu_);
  dragIn = std::make_shared<DragState>(DragState{std::chrono::steady_clock::now(), true});
  ui::Debugf("'%s'에서 파일을 끌며 넘어옴", shown);
}

void Link::handleDragAsk() {
  if (!n.dragOnNow() || !n.allowRemote.load() || !recv->Controlled()) return;
  // Handing the drag back comes with the drag code.
}

void Link::handleDragGive(const std::string& /*what*/) {}

}  // namespace app
