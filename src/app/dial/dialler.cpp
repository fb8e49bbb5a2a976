// Dials with the group proof and the typed-address join.
#include "app/dial/dialler.h"

#include "app/settings/texts.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/dial.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"
#include "term/term.h"

namespace app::dial {

namespace {

// Keeps an address marked as being dialled until the last holder lets go:
// the dial, and then the link it became.
class Undial {
 public:
  Undial(std::mutex& mu, std::map<std::string, bool>& dialing, std::string address)
      : mu_(mu), dialing_(dialing), address_(std::move(address)) {}
  ~Undial() {
    std::lock_guard lock(mu_);
    dialing_.erase(address_);
  }
  Undial(const Undial&) = delete;
  Undial& operator=(const Undial&) = delete;

 private:
  std::mutex& mu_;
  std::map<std::string, bool>& dialing_;
  const std::string address_;
};

}  // namespace

DialEnd Dialler::ConnectTo(std::stop_token ctx, const std::string& address_in, const std::string& peer_name,
                           bool askable, const std::string& peer_id, const std::string& group) {
  return connect(ctx, address_in, peer_name, askable, Dialer::kCaller, peer_id, group);
}

DialEnd Dialler::connect(std::stop_token ctx, const std::string& address_in, const std::string& peer_name, bool askable,
                         Dialer by, const std::string& peer_id, const std::string& group) {
  // One dial per address, none to a host whose code question is open.
  const std::string address = settings_.SettingsAddr(address_in);
  if (asker_ && asker_->CodeAsked(netx::HostOf(address))) return DialEnd::kSkipped;
  {
    std::lock_guard lock(mu_);
    if (dialing_.contains(address)) {
      // A dial nobody asked for is already under way and reports only to
      // the debug log; a user who asked must not be left without an answer.
      if (askable && by == Dialer::kCaller)
        term::Printf("⚠ '%s'에 이미 연결하는 중입니다. 잠시 뒤 다시 시도하세요.", base::StripControl(address));
      return DialEnd::kSkipped;
    }
    dialing_[address] = true;
  }
  auto undial = std::make_shared<Undial>(mu_, dialing_, address);

  proto::Intro in = host_.Intro(peer_name);
  in.manual = askable;
  // A peer saved in a group this computer has since left for another
  // computer's is still reached with that group's proof.
  const std::string id = peer_id.empty() ? idAt(address) : peer_id;
  // A peer that has entered this link while the run ends is told so, as
  // every other link is, rather than left to find it lost.
  netx::Timing timing = o_.NetTiming;
  timing.answer_after_stop = o_.Timing.bye_flush;
  auto dialed = netx::Dial(ctx, address, settings_.GroupAuthFor(id, group), std::move(in), timing);
  if (!dialed) {
    const base::Error& err = dialed.error();
    if (err.Is(netx::kErrNeedCode) || err.Is(netx::kErrBadCode)) {
      // The peer does not know this group.
      if (askable) {
        if (asker_)
          asker_->AskCode(ctx, address, peer_name, by == Dialer::kCaller ? CodeAsk::kByUser : CodeAsk::kUnasked);
      } else {
        term::Debugf("%s: 연결 코드가 다름", address);
      }
      return DialEnd::kProofFailed;
    }
    if (askable && (by == Dialer::kCaller || hintDue())) {
      term::Printf("✖ %s에 연결할 수 없습니다: %s", address, settings::ShortErr(err));
    } else {
      // Dials nobody asked for, and failures past the hint budget, stay in
      // the debug log.
      term::Debugf("dial %s: %v", address, base::StripControl(err.Text()));
    }
    return err.Is(netx::kErrServerProof) ? DialEnd::kProofFailed : DialEnd::kFailed;
  }
  auto conn = std::shared_ptr<netx::Conn>(std::move(dialed->conn));
  if (by == Dialer::kCaller) {
    host_.AfterDial(ctx, std::move(conn), dialed->peer, address);
    return DialEnd::kLinked;
  }
  // The link runs on a task of its own, still marked as dialling. A run
  // that is ending starts no task: the link is entered here, where the
  // ending run turns it away with its farewell.
  const proto::Intro peer = dialed->peer;
  if (!host_.Spawn("link", [this, conn, peer, address, undial](std::stop_token st) {
        host_.AfterDial(st, conn, peer, address);
      })) {
    if (ctx.stop_requested()) {
      host_.AfterDial(ctx, std::move(conn), peer, address);
    } else {
      conn->Close();
    }
    return DialEnd::kFailed;
  }
  return DialEnd::kLinked;
}

void Dialler::Join(std::stop_token ctx, const std::string& address) {
  // A computer already linked at that address gets no second dial: the user
  // is told so instead of waiting for an answer that never comes.
  if (const link::LinkRef l = links_.AtListen(settings_.SettingsAddr(address)); l && !l->IsDone()) {
    term::Printf("✔ '%s'와(과) 이미 연결되어 있습니다.", l->Shown());
    return;
  }
  // The one-use pass of the command line is tried once, on its own target.
  if (!o_.JoinPass.empty() && address == o_.Join && !join_pass_tried_.exchange(true)) {
    if (JoinWithPass(ctx, address, o_.JoinPass)) return;
    // A run that was to install itself after this join started without its
    // window (the installed copy shows one): it goes on here, so it shows it.
    if (o_.InstallAfterJoin && o_.GUI && o_.ShowWindow) o_.ShowWindow();
  }
  if (asker_) asker_->ForgetCodeAsked(netx::HostOf(settings_.SettingsAddr(address)));
  ConnectTo(ctx, address, "", true);
}

std::string Dialler::idAt(const std::string& address) {
  const std::string addr = settings_.SettingsAddr(address);
  for (const netx::Found& f : seen_.Present()) {
    if (settings_.SettingsAddr(f.addr) == addr) return f.id;
  }
  std::string out;
  settings_.Config()->Read([&](const config::Config& c) {
    for (const auto& [id, p] : c.peers) {
      if (!p.addr.empty() && p.addr == addr) out = id;
    }
  });
  return out;
}

std::pair<std::string, std::string> Dialler::AddrOf(const std::string& id) {
  if (auto f = seen_.Find(id)) return {f->addr, f->name};
  std::pair<std::string, std::string> out;
  settings_.Config()->Read([&](const config::Config& c) {
    if (auto it = c.peers.find(id); it != c.peers.end()) out = {it->second.addr, it->second.name};
  });
  return out;
}

}  // namespace app::dial
