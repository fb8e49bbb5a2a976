// Where a capture back end that places pointer barriers finds the crossing
// segments of the screen edges.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "geom/segment.h"

namespace platform {

// Threads: any. The source is called without the lock held: it takes the
// Controller lock, which comes before every lock of a capture back end, and
// it may replace itself.
class EdgeSource {
 public:
  // Replaces an earlier source; null removes it.
  void Set(std::function<std::vector<geom::Segment>()> source);
  // The segments of the source, asked anew each time (the edges change with
  // the peers); empty without a source.
  std::vector<geom::Segment> Segments() const;

 private:
  mutable std::mutex mu_;
  std::function<std::vector<geom::Segment>()> source_;  // Guarded by mu_.
};

}  // namespace platform
