#include "platform/edge_source.h"

#include <utility>

namespace platform {

void EdgeSource::Set(std::function<std::vector<geom::Segment>()> source) {
  std::lock_guard lock(mu_);
  source_ = std::move(source);
}

std::vector<geom::Segment> EdgeSource::Segments() const {
  std::function<std::vector<geom::Segment>()> source;
  {
    std::lock_guard lock(mu_);
    source = source_;
  }
  return source ? source() : std::vector<geom::Segment>();
}

}  // namespace platform
