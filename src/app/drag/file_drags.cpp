// Files dragged over a screen edge: sending, taking in and handing back.
//
// The link's drag lock guards every drag record; it is never held while a
// message is sent or the drag engine is called. The engine's press steps run
// on its own thread, its end steps on tasks of the node.
#include "app/drag/file_drags.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "app/batches/lazy_files.h"
#include "app/files/batch.h"
#include "app/files/names.h"
#include "app/link/link_messages.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "base/path_text.h"
#include "term/term.h"

namespace app::drag {

namespace fs = std::filesystem;

namespace {

// Why the files of a drag went to Downloads.
constexpr std::string_view kReleasedEarly = "놓기 전에 손을 떼어";
constexpr std::string_view kNotCopied = "놓은 곳에 복사되지 않아";

// How long, and how often, the hand-back looks for the local drag's paths.
constexpr base::Duration kProbeFor = std::chrono::milliseconds(500);
constexpr base::Duration kProbeStep = std::chrono::milliseconds(40);

proto::Msg giveMsg(std::string value) {
  proto::Info give;
  give.drag_give = std::move(value);
  return link::InfoMsg(give);
}

std::vector<std::string> pathTexts(const std::vector<fs::path>& tops) {
  std::vector<std::string> out;
  for (const fs::path& p : tops) out.push_back(base::UTF8(p));
  return out;
}

}  // namespace

FileDrags::FileDrags(const settings::Options& o, desktop::DragAccess& drag, desktop::PointerSource& pointer,
                     core::Controller& ctrl, link::LinkTable& links, batches::FileBatches& batches,
                     const files::Staging& stage, const std::atomic<bool>& allow_remote,
                     std::function<proto::Info()> caps, bool on)
    : o_(o),
      drag_(drag),
      pointer_(pointer),
      ctrl_(ctrl),
      links_(links),
      batches_(batches),
      stage_(stage),
      allow_remote_(allow_remote),
      caps_(std::move(caps)),
      on_(on) {}

void FileDrags::Start() {
  if (drag_.Dragger() && !drag_.Dragger()->CanDrop())
    spawn("drag ready", [this](std::stop_token st) { watchReady(st); });
}

void FileDrags::SetOn(bool on) {
  on_.store(on);
  Apply();
  // The peers learn what they may drag here and offer at once, not only
  // when a link is made.
  links_.Broadcast(link::InfoMsg(caps_()));
}

bool FileDrags::Receives() const { return drag_.Dragger() && on_.load() && drag_.Dragger()->CanDrop(); }

bool FileDrags::TakesOffers() const { return drag_.Dragger() && drag_.Dragger()->VirtualFiles() && Receives(); }

void FileDrags::Apply() { ctrl_.SetDragProbe(drag_.Dragger() && on_.load() ? drag_.Dragger()->Probe() : nullptr); }

void FileDrags::watchReady(std::stop_token ctx) {
  for (int i = 0; i < 120; ++i) {
    if (!settings::SleepCtx(ctx, std::chrono::milliseconds(500))) return;
    if (drag_.Dragger()->CanDrop()) {
      links_.Broadcast(link::InfoMsg(caps_()));
      return;
    }
  }
}

void FileDrags::Press() {
  if (On()) drag_.Dragger()->Press();
}

void FileDrags::Leave() {
  if (drag_.Dragger()) drag_.Dragger()->Cancel();
}

void FileDrags::Send(const std::string& peer_id, const std::vector<std::string>& paths) {
  link::LinkRef l = links_.Find(peer_id);
  const std::string shown = l ? l->Shown() : base::PeerText(peer_id);
  std::string key = peer_id;
  for (const std::string& p : paths) {
    key.push_back('\0');
    key += p;
  }
  {
    std::lock_guard lock(send_mu_);
    if (!sending_.insert(key).second) {
      term::Debugf("끌어 놓기: 끌던 파일을 '%s'에 이미 보내는 중이라 다시 보내지 않음", shown);
      return;
    }
  }
  if (auto sent = batches_.OfferOrSend(peer_id, paths, files::kPurposeDrag); !sent) {
    term::Debugf("끌어 놓기: 끌던 파일을 '%s'에 보내지 못함: %v", shown, sent.error());
  }
  std::lock_guard lock(send_mu_);
  sending_.erase(key);
}

settings::Dragger::DragPress FileDrags::incomingPress(const link::LinkRef& l,
                                                      const std::shared_ptr<link::DragState>& tag) {
  return [weak = std::weak_ptr<link::Link>(l), tag](geom::Point at) {
    link::LinkRef l = weak.lock();
    if (!l || l->IsDone()) return false;
    return l->Drags().With([&](link::DragSlots s) {
      if (s.in != tag || !tag->held || !l->Recv().Controlled()) return false;
      // Through the Receiver, so that the peer's coming release is applied
      // here and drops the files.
      l->Recv().PressAt(input::Button::Left, at.x, at.y);
      tag->pressed = true;
      return true;
    });
  };
}

settings::Dragger::DragPress FileDrags::homePress() {
  return [gate = gate_](geom::Point at) {
    bool pressed = false;
    gate->With([&](FileDrags& n) {
      if (!n.ctrl_.HomeDragHeld()) return;
      n.o_.Injector->PressAt(input::Button::Left, at.x, at.y);
      pressed = true;
    });
    return pressed;
  };
}

void FileDrags::Arrived(files::FilePipe* pipe, uint32_t seq, const std::string& peer, const std::vector<fs::path>& tops,
                        const std::string& name) {
  auto* link = link::LinkOfPipe(pipe);
  if (link == nullptr || link->IsDone()) {
    fallback(peer, tops, name, kReleasedEarly);
    return;
  }
  link::LinkRef l = link->shared_from_this();
  std::shared_ptr<link::DragState> tag = l->Drags().TakeTag(seq);
  if (tag && tag->home) {
    homeArrived(*l, tag, tops, name);
    return;
  }
  bool possible = false;
  bool returned = false;
  l->Drags().With([&](link::DragSlots s) {
    const bool current = tag && s.in == tag;
    possible = current && tag->held && !tag->pressed && l->Recv().Controlled() && Receives();
    if (!possible && current) s.in.reset();
    returned = tag && tag->returned;
  });
  const std::string& shown = l->Shown();
  if (!possible) {
    if (returned) {
      term::Debugf("끌어 놓기: '%s'에서 끌어 온 %s을(를) 끄는 채로 '%s'(으)로 돌아감", shown, name, shown);
    } else {
      fallback(shown, tops, name, kReleasedEarly);
    }
    return;
  }
  auto done = [gate = gate_, weak = std::weak_ptr<link::Link>(l), tag, shown, tops, name](bool copied) {
    gate->With([&](FileDrags& n) {
      n.spawn("drag end", [&n, weak, tag, shown, tops, name, copied](std::stop_token) {
        bool returned = tag->returned;
        if (link::LinkRef l = weak.lock()) {
          l->Drags().With([&](link::DragSlots s) {
            if (s.in == tag) s.in.reset();
            returned = tag->returned;
          });
        }
        if (copied) {
          term::Debugf("끌어 놓기: '%s'에서 끌어 온 %s을(를) 놓은 곳에 복사함", shown, name);
        } else if (returned) {
          term::Debugf("끌어 놓기: '%s'에서 끌어 온 %s을(를) 끄는 채로 '%s'(으)로 돌아감", shown, name, shown);
        } else {
          n.fallback(shown, tops, name, kNotCopied);
        }
      });
    });
  };
  drag_.Dragger()->Begin(pathTexts(tops), incomingPress(l, tag), std::move(done));
}

void FileDrags::homeArrived(link::Link& l, const std::shared_ptr<link::DragState>& tag,
                            const std::vector<fs::path>& tops, const std::string& name) {
  l.Drags().With([&](link::DragSlots s) {
    if (s.back == tag) s.back.reset();
  });
  const std::string shown = l.Shown();
  if (ctrl_.HomeDragHeld() && Receives()) {
    beginHome(pathTexts(tops), [this, shown, tops, name] { fallback(shown, tops, name, kNotCopied); });
    return;
  }
  fallback(shown, tops, name, kReleasedEarly);
}

void FileDrags::beginHome(const std::vector<std::string>& paths, std::function<void()> fallback) {
  auto done = [gate = gate_, fallback = std::move(fallback)](bool copied) {
    gate->With([&](FileDrags& n) {
      n.spawn("drag end", [&n, fallback, copied](std::stop_token) {
        // The press this node injected is the engine's now; an injector
        // that tracks buttons must not release it later.
        n.o_.Injector->ForgetButton(input::Button::Left);
        if (!copied && fallback && !n.ctrl_.Remote()) fallback();
      });
    });
  };
  drag_.Dragger()->Begin(paths, homePress(), std::move(done));
}

void FileDrags::fallback(const std::string& peer, const std::vector<fs::path>& tops, const std::string& name,
                         std::string_view reason) {
  const fs::path downloads = stage_.DownloadsDir();
  std::error_code ec;
  fs::create_directories(downloads, ec);
  if (ec || !fs::is_directory(downloads, ec)) {
    term::Debugf("끌어 놓기: '%s'에서 끌어 온 %s을(를) 저장하지 못함(다운로드 폴더를 열 수 없음)", peer, name);
    return;
  }
  for (const fs::path& top : tops) {
    std::error_code e2;
    // A final symbolic link counts as itself, never as what it points to.
    if (!fs::exists(fs::symlink_status(top, e2))) continue;
    if (auto moved = files::MoveItem(top, files::UniquePath(downloads, base::UTF8(top.filename()))); !moved) {
      term::Debugf("끌어 놓기: '%s'에서 끌어 온 %s을(를) 저장하지 못함: %v", peer, name, moved.error());
      return;
    }
  }
  term::Debugf("끌어 놓기: '%s'에서 끌어 온 %s을(를) %s 다운로드 폴더에 저장함", peer, name, reason);
}

void FileDrags::OfferArrived(link::Link& l, uint32_t seq, const proto::FileList& list) {
  // Only an engine that drags on-demand files can take an offer.
  if (!drag_.Dragger() || !drag_.Dragger()->VirtualFiles()) return;
  link::LinkRef self = l.shared_from_this();
  std::shared_ptr<link::DragState> tag = l.Drags().TakeTag(seq);
  const std::string name = files::ListName(list);
  settings::Dragger::DragPress press;
  settings::Dragger::DragDone after;
  if (tag && tag->home) {
    l.Drags().With([&](link::DragSlots s) {
      if (s.back == tag) s.back.reset();
    });
    if (ctrl_.HomeDragHeld() && Receives()) {
      press = homePress();
      after = [injector = o_.Injector](bool) { injector->ForgetButton(input::Button::Left); };
    }
  } else {
    bool may = false;
    l.Drags().With([&](link::DragSlots s) {
      const bool current = tag && s.in == tag;
      may = current && tag->held && !tag->pressed && l.Recv().Controlled() && Receives();
      if (!may && current) s.in.reset();
    });
    if (may) {
      press = incomingPress(self, tag);
      after = [weak = std::weak_ptr<link::Link>(self), tag](bool) {
        if (link::LinkRef l = weak.lock()) {
          l->Drags().With([&](link::DragSlots s) {
            if (s.in == tag) s.in.reset();
          });
        }
      };
    }
  }
  if (!press) {
    // Nothing is fetched: the offer stays with the peer until it goes.
    term::Debugf("끌어 놓기: 놓기 전에 손을 떼어 %s을(를) 가져오지 않음", name);
    return;
  }
  auto set = batches::NewLazySet(batches_.Self(), l.ID(), l.Shown(), seq, list);
  if (!set) {
    term::Debugf("끌어 놓기: %s의 가상 파일을 만들지 못함: %v", name, set.error());
    spawn("drag end", [after](std::stop_token) { after(false); });
    return;
  }
  drag_.Dragger()->BeginVirtual(*set, std::move(press), [after, name](bool dropped) {
    after(dropped);
    if (!dropped) term::Debugf("끌어 놓기: 놓지 않음(%s, 읽기 시작하면 받음)", name);
  });
}

void FileDrags::Ask(link::Link& l) {
  if (!drag_.Dragger() || !on_.load() || !allow_remote_.load() || !l.Recv().Controlled()) return;
  if (!l.Drags().StartAsk()) return;  // one hand-back at a time; the peer asks again
  link::LinkRef self = l.shared_from_this();
  const bool started = spawn("drag back", [this, self](std::stop_token st) {
    handBack(st, *self);
    self->Drags().EndAsk();
  });
  if (!started) l.Drags().EndAsk();
}

void FileDrags::handBack(std::stop_token st, link::Link& l) {
  const std::string& home = l.Shown();
  // The drag that the peer carried over is still held here: it goes back.
  bool own = false;
  l.Drags().With([&](link::DragSlots s) {
    if (s.in && (s.in->held || s.in->pressed)) {
      s.in->returned = true;
      s.in->held = false;
      own = true;
    }
  });
  if (own) {
    l.Send(giveMsg("own"));
    term::Debugf("끌어 놓기: '%s'에서 끌어 온 파일을 끄는 채로 '%s'(으)로 돌아감", home, home);
    return;
  }
  // Otherwise a drag of this computer's own may be under the peer's button.
  if (!l.Recv().Held(input::Button::Left)) return;
  std::shared_ptr<core::DragProbe> probe = drag_.Dragger()->Probe();
  if (!probe) return;
  std::vector<std::string> paths = probeFiles(st, *probe);
  if (paths.empty()) {
    probe->Stop();
    return;
  }
  // The peer's coming release belongs to its own drag now, not to this
  // computer's.
  if (!l.Recv().Forget(input::Button::Left)) {
    probe->Stop();
    return;
  }
  l.Send(giveMsg("files"));
  probe->Handoff();
  term::Debugf("끌어 놓기: 끌던 파일을 '%s'(으)로 넘겨줌", home);
  Send(l.ID(), paths);
}

std::vector<std::string> FileDrags::probeFiles(std::stop_token st, core::DragProbe& probe) {
  base::Clock& clock = o_.Clock ? *o_.Clock : base::RealClock();
  const base::TimePoint deadline = clock.Now() + kProbeFor;
  for (;;) {
    int32_t x = 0, y = 0;
    if (const std::optional<geom::Point> p = pointer_.CursorPos()) x = p->x, y = p->y;
    probe.Watch(x, y);
    std::vector<std::string> files = probe.Files();
    if (!files.empty()) return files;
    if (clock.Now() >= deadline) return {};
    if (!clock.Sleep(st, kProbeStep)) return {};
  }
}

void FileDrags::Give(link::Link& l, const std::string& value) {
  if (value == "own") {
    core::DragHomeResult back = ctrl_.DragHome(l.Remote(), true);
    if (!back.ok) return;
    term::Debugf("끌어 놓기: 끌던 파일을 들고 '%s'에서 돌아옴", l.Shown());
    // This computer's own files: when no drop happens they stay where they
    // are.
    if (!back.files.empty() && Receives()) beginHome(back.files, nullptr);
  } else if (value == "files") {
    if (!ctrl_.DragHome(l.Remote(), false).ok) return;
    l.Drags().With([&](link::DragSlots s) {
      s.back = std::make_shared<link::DragState>(
          link::DragState{.held = true, .home = true, .started = l.Drags().Clock().Now()});
    });
    term::Debugf("끌어 놓기: '%s'에서 파일을 끌며 돌아옴", l.Shown());
  }
}

void FileDrags::LinkEnded(link::Link& l) {
  bool pressed = false;
  l.Drags().With([&](link::DragSlots s) {
    pressed = s.in && s.in->pressed;
    s.in.reset();
    s.back.reset();
  });
  // A drop under way here cannot be finished by the peer any more: it is
  // cancelled before the button it holds is released, so nothing is dropped
  // by the release.
  if (pressed && drag_.Dragger()) drag_.Dragger()->Cancel();
}

}  // namespace app::drag
