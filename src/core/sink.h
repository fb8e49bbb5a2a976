// Where the Controller sends a peer's input: that peer's link.
#pragma once

#include "proto/msg.h"

namespace core {

// Implemented by the node's link. Called under the Controller lock from the
// capture thread and node tasks.
class Sink {
 public:
  virtual ~Sink() = default;
  // Puts one message on the peer's output queue without waiting. False when
  // the queue is full or the link is closed; the message is then lost.
  virtual bool Send(const proto::Msg& msg) = 0;
};

}  // namespace core
