#include "app/link/link_peer.h"

#include <utility>

#include "base/format.h"

namespace app::link {

LinkPeer::LinkPeer(const proto::Intro& intro, std::string ip, std::string listen, bool dialer)
    : id_(intro.id),
      name_(intro.name),
      shown_(base::PeerText(intro.name)),
      os_(intro.os),
      os_name_(intro.os_name),
      version_(intro.version),
      ip_(std::move(ip)),
      listen_(std::move(listen)),
      dialer_(dialer),
      files_(intro.files),
      arrange_(intro.arrange),
      started_(intro.started),
      desk_(intro.monitors),
      offer_(intro.offer) {}

geom::Desktop LinkPeer::Desk() const {
  std::lock_guard lock(mu_);
  return desk_;
}

void LinkPeer::SetDesk(geom::Desktop d) {
  std::lock_guard lock(mu_);
  desk_ = std::move(d);
}

std::string LinkPeer::Offer() const {
  std::lock_guard lock(mu_);
  return offer_;
}

void LinkPeer::SetOffer(std::string offer) {
  std::lock_guard lock(mu_);
  offer_ = std::move(offer);
}

}  // namespace app::link
