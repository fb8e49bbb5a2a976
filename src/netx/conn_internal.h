// The handshake's access to a Conn's insides. Not for use outside netx (tests
// use it to build a relay).
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "netx/conn.h"

namespace netx {

struct ConnAccess {
  [[nodiscard]] static base::Result<std::unique_ptr<Conn>> Client(Socket sock, const TLSConfig& tls, Deadline deadline,
                                                                  std::stop_token stop, const Timing& timing) {
    return Conn::Handshake(std::move(sock), tls, Conn::Side::kClient, deadline, std::move(stop), timing);
  }
  [[nodiscard]] static base::Result<std::unique_ptr<Conn>> Server(Socket sock, const TLSConfig& tls, Deadline deadline,
                                                                  std::stop_token stop, const Timing& timing) {
    return Conn::Handshake(std::move(sock), tls, Conn::Side::kServer, deadline, std::move(stop), timing);
  }
  // The handshake's cancellation; cleared before the Conn is handed on.
  static void SetStop(Conn& c, std::stop_token stop) { c.stop_ = std::move(stop); }
  static void SetFrameGuard(Conn& c, bool on) { c.frame_guard_ = on; }
  static void SetSecret(Conn& c, std::string key) { c.secret_ = std::move(key); }
  static void SetCodeProof(Conn& c, std::string proof) { c.code_proof_ = std::move(proof); }
  [[nodiscard]] static base::Result<void> WaitApproval(Conn& c, const Keys& keys, const proto::Intro& peer,
                                                       const std::string& check) {
    return c.waitApproval(keys, peer, check);
  }
  [[nodiscard]] static base::Result<bool> WaitReadable(Conn& c, Deadline deadline) { return c.WaitReadable(deadline); }
  static const Timing& TimingOf(const Conn& c) { return c.timing_; }
  // Asks TLS to renew this side's keys and the peer's with the next write.
  // Our nodes never do; the tests use it to make the peer answer.
  static bool RequestKeyUpdate(Conn& c);
};

}  // namespace netx
