// The two loops that feed the dialler: LAN discovery every few seconds, and
// the computers this node has linked with before.
#include <chrono>

#include "app/dial/dialler.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "netx/discovery.h"
#include "proto/msg.h"
#include "term/term.h"

namespace app::dial {

namespace {

// Most peers of another group remembered as announced; past it the table
// starts again (a hint may then repeat) rather than grow on forged replies.
constexpr size_t kMaxNoticed = 1024;

}  // namespace

void Dialler::DiscoveryLoop(std::stop_token ctx) {
  const settings::Timing& t = o_.Timing;
  do {
    const std::vector<netx::Found> found = netx::Discover(ctx, o_.DiscoveryPort, t.discover_for);
    if (ctx.stop_requested()) return;
    Discovered(found);
  } while (settings::SleepCtx(ctx, t.discover_every));
}

void Dialler::Discovered(const std::vector<netx::Found>& found) {
  const std::string own_group = settings_.Group();
  const bool auto_on = settings_.AutoConnect();
  // What a burst of forged replies left behind is given back once it has
  // aged out.
  seen_.Prune();
  {
    const base::TimePoint now = clock().Now();
    std::lock_guard lock(mu_);
    std::erase_if(hold_, [&](const auto& kv) { return now >= kv.second; });
  }
  for (const auto& f : found) {
    if (f.id.empty() || f.id == id_) continue;
    seen_.Remember(f);
    {
      // Reported again: the saved-peers rounds may dial it at once.
      std::lock_guard lock(mu_);
      saved_fail_.erase(f.id);
    }
    if (links_.Has(f.id) || settings_.Paused(f.id) || f.proto != proto::Version) continue;
    // An answer of a run that has said goodbye since (the sweep heard it
    // just before it quit): nobody is there to dial.
    if (links_.Quit(f.id, f.started)) continue;
    // This computer's group, or an earlier one it still belongs to.
    if (f.group == own_group || settings_.KnowsGroup(f.group)) {
      if (auto_on) queueDial(DialJob{f.addr, f.name, false, f.id, f.group});
      continue;
    }
    // A computer saved here that announces another group (it paired with
    // a third computer since) is dialled in the group it was saved with, as
    // the saved-peers rounds do, instead of being hinted at; the console
    // still asks an older one for its code when that proof fails.
    if (settings_.Saved(f.id)) {
      if (auto_on) queueDial(DialJob{f.addr, f.name, !o_.GUI && f.started < started_, f.id, ""});
      continue;
    }
    // Another group: the window lists it; the console dials an older peer
    // (asking for its code) and hints at this computer's code otherwise. A
    // one-time copy has no code to hint at: it asks for every one's code.
    if (o_.GUI) continue;
    if (f.started < started_ || settings_.OneTime()) {
      queueDial(DialJob{f.addr, f.name, true, f.id, f.group});
      continue;
    }
    {
      std::lock_guard lock(mu_);
      if (noticed_.contains(f.id)) continue;
    }
    // Forged replies under ever new ids must not flood the console: the
    // hints of all ids together are bounded, and an id whose hint was held
    // back is hinted at a later sweep.
    if (!hintDue()) continue;
    {
      std::lock_guard lock(mu_);
      if (noticed_.size() >= kMaxNoticed) noticed_.clear();
      noticed_[f.id] = true;
    }
    const std::string name = base::PeerText(f.name);
    constexpr std::string_view kFound =
        i18n::Key("💡 같은 네트워크에서 '%s'을(를) 찾았습니다. '%s'에 이 PC의 연결 코드 [%s]를 입력하면 연결됩니다.");
    term::PrintMasked(i18n::Tf(kFound, name, name, settings_.TypedCode()), i18n::Tf(kFound, name, name, "****"));
  }
}

bool Dialler::hintDue() {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  std::erase_if(hints_, [&](base::TimePoint t) { return now - t >= kHintWindow; });
  if (static_cast<int>(hints_.size()) >= kMaxHints) return false;
  hints_.push_back(now);
  return true;
}

void Dialler::queueDial(DialJob job) {
  // Keyed by the address as it is dialled: one dial per address at a time.
  const std::string addr = settings_.SettingsAddr(job.address);
  const base::TimePoint now = clock().Now();
  {
    std::lock_guard lock(mu_);
    if (auto it = hold_.find(addr); it != hold_.end()) {
      if (now < it->second) return;
      hold_.erase(it);
    }
    if (busy_.contains(addr) || queued_.contains(addr) || queued_.size() >= kMaxQueuedDials) return;
    queued_[addr] = std::move(job);
    queue_order_.push_back(addr);
    if (workers_ >= kDialWorkers) return;  // a running worker takes it
    ++workers_;
  }
  if (!host_.Spawn("dial", [this](std::stop_token st) { dialWorker(st); })) {
    std::lock_guard lock(mu_);
    --workers_;
  }
}

void Dialler::dialWorker(std::stop_token ctx) {
  for (;;) {
    DialJob job;
    std::string addr;
    {
      std::lock_guard lock(mu_);
      if (queue_order_.empty() || ctx.stop_requested()) {
        // Nothing left: the worker ends, so a storm leaves no threads behind.
        if (ctx.stop_requested()) {
          queued_.clear();
          queue_order_.clear();
        }
        --workers_;
        return;
      }
      addr = std::move(queue_order_.front());
      queue_order_.pop_front();
      job = std::move(queued_[addr]);
      queued_.erase(addr);
      busy_[addr] = true;
    }
    const DialEnd end = connect(ctx, job.address, job.name, job.askable, Dialer::kDiscovery, job.id, job.group);
    const base::TimePoint now = clock().Now();
    std::lock_guard lock(mu_);
    busy_.erase(addr);
    if (end == DialEnd::kLinked) failing_.erase(addr);
    if ((end == DialEnd::kProofFailed || end == DialEnd::kFailed) && failing_.size() < kMaxQueuedDials * 16)
      failing_[addr] = true;
    if (end == DialEnd::kProofFailed || end == DialEnd::kFailed) {
      // Held addresses that are due again are dropped first, so the table stays
      // as small as the addresses that failed lately.
      if (hold_.size() >= kMaxQueuedDials * 16) std::erase_if(hold_, [&](const auto& kv) { return now >= kv.second; });
      if (hold_.size() < kMaxQueuedDials * 16)
        hold_[addr] = now + (end == DialEnd::kProofFailed ? kProofRetry : kDialRetry);
    }
  }
}

size_t Dialler::QueuedDials() {
  std::lock_guard lock(mu_);
  return queued_.size();
}

int Dialler::DialWorkers() {
  std::lock_guard lock(mu_);
  return workers_;
}

size_t Dialler::AddressesOnHold() {
  std::lock_guard lock(mu_);
  return hold_.size();
}

void Dialler::SavedPeersLoop(std::stop_token ctx) {
  const settings::Timing& t = o_.Timing;
  // The waits run on the node's clock, which also decides SavedDue's window:
  // a test moves a fake clock through the rounds instead of sleeping.
  base::Clock& clk = clock();
  if (!clk.Sleep(ctx, t.saved_first)) return;
  do {
    std::map<std::string, config::Peer> peers;
    settings_.Config()->Read([&](const config::Config& c) { peers = c.peers; });
    for (const auto& [id, p] : peers) {
      if (SavedDue(id)) dialSaved(id, p.name, p.addr);
    }
    std::lock_guard lock(mu_);
    ++saved_rounds_;
  } while (clk.Sleep(ctx, t.saved_every));
}

uint64_t Dialler::SavedRounds() {
  std::lock_guard lock(mu_);
  return saved_rounds_;
}

bool Dialler::DialFailing(const std::string& address) {
  const std::string addr = settings_.SettingsAddr(address);
  std::lock_guard lock(mu_);
  return failing_.contains(addr);
}

bool Dialler::SavedDue(const std::string& id) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  const auto it = saved_fail_.find(id);
  if (it == saved_fail_.end() || now - it->second.since < o_.Timing.redial_for) return true;
  if (now < it->second.next) return false;
  it->second.next = now + kSavedRetry;
  return true;
}

void Dialler::dialSaved(const std::string& id, const std::string& peer_name, const std::string& address) {
  if (id == id_ || address.empty() || links_.Has(id) || links_.HasListen(settings_.SettingsAddr(address)) ||
      settings_.Paused(id) || !settings_.AutoConnect()) {
    return;
  }
  spawnPeerDial([this, id, peer_name, address](std::stop_token st) {
    noteSavedEnd(id, ConnectTo(st, address, peer_name, false, id));
  });
}

void Dialler::noteSavedEnd(const std::string& id, DialEnd end) {
  const base::TimePoint now = clock().Now();
  std::lock_guard lock(mu_);
  switch (end) {
    case DialEnd::kSkipped:
      return;
    case DialEnd::kLinked:
      // The link has ended: its loss starts a window of its own.
      saved_fail_.erase(id);
      return;
    case DialEnd::kProofFailed: {
      // The address answers for another group now: whoever is there would
      // be asked for its code at every round.
      SavedFail& f = saved_fail_.try_emplace(id, SavedFail{now, now}).first->second;
      f.since = now - o_.Timing.redial_for;
      f.next = base::TimePoint::max();
      return;
    }
    case DialEnd::kFailed:
      if (!saved_fail_.contains(id)) saved_fail_[id] = SavedFail{now, now + o_.Timing.redial_for};
      return;
  }
}

}  // namespace app::dial
