// The two loops that feed the dialler: LAN discovery every few seconds, and
// the computers this node has linked with before.
#include <chrono>

#include "app/dial/dialler.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "netx/discovery.h"
#include "proto/msg.h"
#include "ui/ui.h"

namespace app {

namespace {

// Most peers of another group remembered as announced; past it the table
// starts again (a hint may then repeat) rather than grow on forged replies.
constexpr size_t kMaxNoticed = 1024;

}  // namespace

void Dialler::DiscoveryLoop(std::stop_token ctx) {
  const Timing& t = o_.Timing;
  do {
    const std::vector<netx::Found> found = netx::Discover(ctx, o_.DiscoveryPort, t.discover_for);
    if (ctx.stop_requested()) return;
    Discovered(found);
  } while (SleepCtx(ctx, t.discover_every));
}

void Dialler::Discovered(const std::vector<netx::Found>& found) {
  const std::string own_group = settings_.Group();
  const bool auto_on = settings_.AutoConnect();
  for (const auto& f : found) {
    if (f.id.empty() || f.id == id_) continue;
    seen_.Remember(f);
    if (links_.Has(f.id) || settings_.Paused(f.id) || f.proto != proto::Version) continue;
    if (f.group == own_group) {
      if (auto_on) {
        host_.Spawn("dial",
                    [this, addr = f.addr, name = f.name](std::stop_token st) { ConnectTo(st, addr, name, false); });
      }
      continue;
    }
    // Another group: the window lists it; the console dials an older peer
    // (asking for its code) and hints at this computer's code otherwise.
    if (o_.GUI) continue;
    if (f.started < started_) {
      host_.Spawn("dial",
                  [this, addr = f.addr, name = f.name](std::stop_token st) { ConnectTo(st, addr, name, true); });
      continue;
    }
    {
      std::lock_guard lock(mu_);
      if (noticed_.contains(f.id)) continue;
      if (noticed_.size() >= kMaxNoticed) noticed_.clear();
      noticed_[f.id] = true;
    }
    const std::string name = base::StripControl(f.name);
    constexpr std::string_view kFound =
        i18n::Key("💡 같은 네트워크에서 '%s'을(를) 찾았습니다. '%s'에 이 PC의 연결 코드 [%s]를 입력하면 연결됩니다.");
    ui::PrintMasked(i18n::Tf(kFound, name, name, settings_.TypedCode()), i18n::Tf(kFound, name, name, "****"));
  }
}

void Dialler::SavedPeersLoop(std::stop_token ctx) {
  const Timing& t = o_.Timing;
  if (!SleepCtx(ctx, t.saved_first)) return;
  do {
    std::map<std::string, config::Peer> peers;
    settings_.Config()->Read([&](const config::Config& c) { peers = c.peers; });
    for (const auto& [id, p] : peers) DialPeer(id, p.name, p.addr);
  } while (SleepCtx(ctx, t.saved_every));
}

}  // namespace app
