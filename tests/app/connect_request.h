// A connection request from a computer of another group, as the accepting
// node is asked to approve it.
#pragma once

#include <stop_token>
#include <string>

#include "netx/auth.h"

namespace app::testing {

// A request from `ip` that its sender gives up when `cancelled` fires.
inline netx::Request RequestFrom(const std::string& ip, std::stop_token cancelled) {
  netx::Request r;
  r.name = "asker";
  r.os = "windows";
  r.ip = ip;
  r.check = "123 456";
  r.cancelled = cancelled;
  return r;
}

}  // namespace app::testing
