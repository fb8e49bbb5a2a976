#include "app/link/link_table.h"

#include <chrono>
#include <optional>

#include "app/settings/texts.h"
#include "term/term.h"

namespace app::link {

namespace {

// The most peers whose ends are kept; past it the oldest end goes.
constexpr size_t kMaxEnded = 256;

}  // namespace

bool LinkTable::Register(const LinkRef& l, const std::function<void()>& add, Entry* entry) {
  if (entry != nullptr) *entry = Entry{};
  std::lock_guard lock(mu_);
  // After the farewells of the stop no new link starts.
  if (stopping_) {
    if (entry != nullptr) entry->stop_farewell = stop_reason_;
    return false;
  }
  LinkRef old;
  if (auto it = links_.find(l->ID()); it != links_.end() && it->second != l) {
    old = it->second;
    // Both nodes apply the same rule to the same pair of links, so both keep
    // the same connection: a newer link of the same dialler wins; otherwise
    // the link dialled by the node whose id sorts first.
    bool new_wins = true;
    if (old->Peer().Dialer() != l->Peer().Dialer()) {
      const bool me_smaller = settings::MinID(id_, l->ID()) == id_;
      new_wins = l->Peer().Dialer() == me_smaller;
    }
    if (!new_wins) {
      if (entry != nullptr) entry->other = old;
      return false;
    }
    old->MarkReplaced();
  }
  links_[l->ID()] = l;
  if (auto it = ended_.find(l->ID()); it != ended_.end()) {
    if (entry != nullptr) entry->ended = std::move(it->second);
    ended_.erase(it);
  }
  if (entry != nullptr) entry->other = old;
  // The new link takes over (control of the peer among it) before the old
  // one closes: input sent meanwhile still goes to a link that takes it.
  add();
  // A link this node already said its farewell to (a disconnect or a
  // rename) is left to that farewell: closing it here, perhaps before the
  // peer has read the farewell, would end it there as a lost link.
  if (old && !old->IsDone() && !old->SaidBye()) {
    // Written on a task of its own: the table lock is never held while a
    // connection is written.
    auto farewell = [old](std::stop_token) {
      const proto::Msg bye = ByeMsg(kByeReplaced);
      auto written = old->Conn().WriteMsgs(std::span<const proto::Msg>(&bye, 1));
      if (!written) term::Debugf("'%s' farewell: %v", old->Shown(), written.error());
      old->Close();
    };
    if (!tasks_.Go("replaced farewell", farewell)) old->Close();
  }
  return true;
}

void LinkTable::Unregister(const Link* l, std::optional<EndedLink> ended) {
  std::lock_guard lock(mu_);
  if (auto it = links_.find(l->ID()); it != links_.end() && it->second.get() == l) links_.erase(it);
  if (ended) noteEndedLocked(std::move(*ended));
}

void LinkTable::noteEndedLocked(EndedLink e) {
  if (e.id.empty() || links_.contains(e.id)) return;
  if (ended_.size() >= kMaxEnded && !ended_.contains(e.id)) {
    auto oldest = ended_.begin();
    for (auto it = ended_.begin(); it != ended_.end(); ++it) {
      if (it->second.at < oldest->second.at) oldest = it;
    }
    ended_.erase(oldest);
  }
  const std::string id = e.id;
  ended_[id] = std::move(e);
}

std::vector<EndedLink> LinkTable::Ended() {
  std::lock_guard lock(mu_);
  std::vector<EndedLink> out;
  out.reserve(ended_.size());
  for (const auto& [_, e] : ended_) out.push_back(e);
  return out;
}

bool LinkTable::Quit(const std::string& id, int64_t started) {
  std::lock_guard lock(mu_);
  const auto it = ended_.find(id);
  return it != ended_.end() && it->second.kind == EndKind::kQuit && it->second.started == started;
}

LinkRef LinkTable::Find(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = links_.find(id);
  return it == links_.end() ? nullptr : it->second;
}

bool LinkTable::Has(const std::string& id) {
  std::lock_guard lock(mu_);
  return links_.contains(id);
}

bool LinkTable::HasListen(const std::string& addr) { return AtListen(addr) != nullptr; }

LinkRef LinkTable::AtListen(const std::string& addr) {
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) {
    if (l->Peer().Listen() == addr) return l;
  }
  return nullptr;
}

std::vector<LinkRef> LinkTable::All() {
  std::lock_guard lock(mu_);
  std::vector<LinkRef> out;
  out.reserve(links_.size());
  for (auto& [_, l] : links_) out.push_back(l);
  return out;
}

size_t LinkTable::Count() {
  std::lock_guard lock(mu_);
  return links_.size();
}

void LinkTable::Broadcast(const proto::Msg& m, const Link* except) {
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) {
    if (l.get() != except) l->Send(m);
  }
}

bool LinkTable::PeerActiveWithin(base::Duration d) {
  const int64_t now = settings::UnixNow();
  const int64_t span = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  std::lock_guard lock(mu_);
  for (auto& [_, l] : links_) {
    const int64_t at = l->PeerActive();
    if (at != 0 && now - at < span) return true;
  }
  return false;
}

void LinkTable::CloseWithFarewell(const LinkRef& l, std::string_view reason, base::Duration limit) {
  // A link this node said goodbye to is not redialled from here either.
  l->MarkBye();
  if (!l->QueueFarewell(reason)) {
    l->Close();
    return;
  }
  // Closing at once would race the writer (and a close with the peer's
  // frames still unread resets the connection under the farewell): wait for
  // the peer to take it and end the link, within the limit. The limit runs
  // from the farewell's write, not from its queueing: on a busy computer the
  // writer may come to it late, and a close before it would end the link on
  // the peer as lost, with a loss line and a redial there. A writer that
  // cannot write ends the link itself (a failed write, or a queue the peer
  // leaves full), so the wait for the write is bounded too.
  auto wait = [l, limit](std::stop_token) {
    std::optional<std::chrono::steady_clock::time_point> until;
    while (!l->IsDone()) {
      const auto now = std::chrono::steady_clock::now();
      if (!until && l->FarewellWritten()) until = now + limit;
      if (until && now >= *until) break;
      base::SleepCtx({}, std::chrono::milliseconds(5));
    }
    l->Close();
  };
  if (!tasks_.Go("farewell", wait)) l->Close();
}

std::vector<LinkRef> LinkTable::Stop(std::string_view reason) {
  std::vector<LinkRef> said;
  std::lock_guard lock(mu_);
  stopping_ = true;
  stop_reason_ = std::string(reason);
  if (reason.empty()) return said;
  for (auto& [_, l] : links_) {
    if (l->QueueFarewell(reason)) said.push_back(l);
  }
  return said;
}

void LinkTable::CloseAll() {
  for (auto& l : All()) l->Close();
}

}  // namespace app::link
