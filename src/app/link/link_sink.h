// The Controller's way to a link's sending.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "core/sink.h"
#include "proto/msg.h"

namespace app::link {

class Link;

// The Controller's view of a link: sends through it while it lives, without
// keeping it alive (the link holds its Remote, which holds this).
class LinkSink final : public core::Sink {
 public:
  explicit LinkSink(std::weak_ptr<Link> l) : l_(std::move(l)) {}
  // core::Sink
  bool Send(const proto::Msg& msg) override;
  // The peer replaced the link, which has ended: until the link that takes
  // over arrives, what is sent is lost without bringing control home.
  void HandedOver() { handed_over_.store(true); }

 private:
  std::weak_ptr<Link> l_;
  std::atomic<bool> handed_over_{false};
};

}  // namespace app::link
