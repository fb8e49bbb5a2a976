#include "netx/discovery.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "base/try.h"
#include "netx/fixed_text.h"
#include "proto/msg.h"
#include "proto/records.h"
#include "term/term.h"

namespace netx {
namespace {

constexpr size_t kQueryBuffer = 512;
constexpr auto kReadErrorPause = std::chrono::milliseconds(10);

// Refills the bucket for the time since it was last used, then spends one
// token when there is one.
bool take(ReplyLimit::Bucket& b, int rate, base::TimePoint now) {
  const double secs = std::max(0.0, std::chrono::duration<double>(now - b.at).count());
  b.tokens = std::min<double>(rate, b.tokens + secs * rate);
  b.at = now;
  if (b.tokens < 1) return false;
  b.tokens -= 1;
  return true;
}

}  // namespace

ReplyLimit::ReplyLimit(base::TimePoint now) : total_{kRepliesTotal, now} {}

bool ReplyLimit::Allow(const std::string& source, base::TimePoint now) {
  auto it = sources_.find(source);
  if (it == sources_.end()) {
    if (sources_.size() >= kMaxTrackedSources) {
      // A source whose bucket has filled up again needs no entry.
      std::erase_if(sources_, [&](const auto& kv) { return now - kv.second.at >= std::chrono::seconds(1); });
      if (sources_.size() >= kMaxTrackedSources) return false;
    }
    it = sources_.emplace(source, Bucket{kRepliesPerSource, now}).first;
  }
  // A query refused for its source does not spend the common budget.
  if (!take(it->second, kRepliesPerSource, now)) return false;
  return take(total_, kRepliesTotal, now);
}

base::Result<void> ServeDiscovery(std::stop_token stop, int port, std::function<Announce()> announce) {
  if (port < 0 || port > 65535) return base::Fail(base::Error("discovery: bad port " + std::to_string(port)));
  UdpSocket sock = TRY(UdpSocket::Open(static_cast<uint16_t>(port)));
  return ServeDiscoveryOn(std::move(stop), std::move(sock), std::move(announce));
}

base::Result<void> ServeDiscoveryOn(std::stop_token stop, UdpSocket sock, std::function<Announce()> announce,
                                    base::Clock* clock) {
  base::Clock& time = clock != nullptr ? *clock : base::RealClock();
  ReplyLimit limit(time.Now());
  char buf[kQueryBuffer];
  while (!stop.stop_requested()) {
    Udp4Addr from;
    auto got = sock.RecvFrom(buf, &from, std::nullopt, stop);
    if (!got) {
      // A broken socket must not spin the processor.
      if (!base::SleepCtx(stop, kReadErrorPause)) break;
      continue;
    }
    if (!*got) continue;  // stopped
    if (std::string_view(buf, **got) != kDiscoveryQuery) continue;
    if (!limit.Allow(from.IP(), time.Now())) continue;
    Announce a = announce ? announce() : Announce{};
    a.app = std::string(proto::kAppWord);
    a.proto = proto::Version;
    std::string reply = MarshalAnnounceCapped(a);
    if (reply.size() > kMaxAnnounce)
      term::Debugf("discovery reply of %d bytes is longer than %d", reply.size(), kMaxAnnounce);
    static_cast<void>(sock.SendTo(reply, from));
  }
  return {};
}

std::vector<Found> Discover(std::stop_token stop, int port, base::Duration timeout,
                            const std::vector<std::string>& extra) {
  std::vector<Found> found;
  auto opened = UdpSocket::Open(0);
  if (!opened) return found;
  UdpSocket& sock = *opened;

  std::vector<Udp4Addr> targets = broadcastTargets(port);
  for (const std::string& a : extra) {
    if (auto resolved = ResolveUdp4(a)) targets.push_back(*resolved);
  }
  auto send_all = [&] {
    for (const Udp4Addr& t : targets) static_cast<void>(sock.SendTo(kDiscoveryQuery, t));
  };

  const base::TimePoint start = std::chrono::steady_clock::now();
  const base::TimePoint end = start + timeout;
  base::TimePoint resend = start + timeout / 3;
  bool resent = false;
  send_all();

  std::set<std::string> seen;
  char buf[kMaxAnnounce];
  while (!stop.stop_requested()) {
    base::TimePoint now = std::chrono::steady_clock::now();
    if (now >= end) break;
    if (!resent && now >= resend) {
      send_all();
      resent = true;
    }
    Udp4Addr from;
    auto got = sock.RecvFrom(buf, &from, resent ? end : std::min(end, resend), stop);
    if (!got) {
      // Read errors (such as a refused unicast target) are skipped, with a
      // pause so a broken socket cannot spin.
      base::SleepCtx(stop, kReadErrorPause);
      continue;
    }
    if (!*got) continue;  // a time-out: back to the checks above
    auto a = ParseAnnounce(std::string_view(buf, **got));
    if (!a || a->app != proto::kAppWord || a->port <= 0 || a->port > 65535) continue;
    const std::string& key = a->id.empty() ? a->name : a->id;
    if (found.size() >= kMaxSweepPeers || !seen.insert(key).second) continue;
    found.push_back(Found{a->id, a->name, from.IP() + ":" + std::to_string(a->port), a->version, a->proto, a->os,
                          a->group, a->started});
  }
  return found;
}

}  // namespace netx
