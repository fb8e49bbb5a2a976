// The node's side of on-demand file sets: a peer's offered batch made into
// a lazy set whose fetches go to that peer over its live link, staged in the
// "lazy" sub-folder.
//
// Threads: any task. A set may outlive the node that made it (the platform
// may still show it); it then reaches the node no more, and its reads fail
// as they would without a link.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "proto/records.h"
#include "vfile/lazy_set.h"

namespace app {

class Node;

// The node as long as it lives. The node closes the gate first thing when
// it goes; a caller inside With finishes before that returns.
class NodeGate {
 public:
  explicit NodeGate(Node* n) : n_(n) {}
  // Runs fn with the node and answers true, or answers false once the node
  // has gone. fn must not wait for anything that takes long.
  template <class Fn>
  bool With(Fn&& fn) {
    std::shared_lock lock(mu_);
    if (n_ == nullptr) return false;
    fn(*n_);
    return true;
  }
  void Close() {
    std::unique_lock lock(mu_);
    n_ = nullptr;
  }

 private:
  std::shared_mutex mu_;
  Node* n_;  // Guarded by mu_.
};

// The set of the batch that `peer_id` offered under `seq`; fails with
// "목록이 잘못되었습니다" when the list breaks the receiving rules or its
// total is not the sum of its sizes.
[[nodiscard]] base::Result<std::shared_ptr<vfile::LazySet>> NewLazySet(std::shared_ptr<NodeGate> gate,
                                                                       const std::string& peer_id,
                                                                       const std::string& peer, uint32_t seq,
                                                                       const proto::FileList& list);

}  // namespace app
