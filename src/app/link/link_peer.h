// The peer of a link as it introduced itself: who it is, where it listens,
// what it offers. Most of it is fixed for the link's life; the monitor list
// and the offer purposes follow the peer's later notices.
//
// Threads: every member may be used from any task. The link's reader sets
// the monitor list and the node's notice handler the offer purposes.
//
// Locks: mu_ is a leaf; nothing is called under it.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "geom/desktop.h"
#include "proto/records.h"

namespace app::link {

class LinkPeer {
 public:
  // `ip` is the peer's address as the connection sees it; `listen` the
  // address it listens at, with its port; `dialer` tells whether this node
  // dialled.
  LinkPeer(const proto::Intro& intro, std::string ip, std::string listen, bool dialer);
  LinkPeer(const LinkPeer&) = delete;
  LinkPeer& operator=(const LinkPeer&) = delete;

  const std::string& ID() const { return id_; }
  const std::string& Name() const { return name_; }
  // The name with control characters removed, for the console and the log.
  const std::string& Shown() const { return shown_; }
  const std::string& OS() const { return os_; }
  const std::string& OSName() const { return os_name_; }
  const std::string& Version() const { return version_; }
  const std::string& IP() const { return ip_; }
  // The address the peer listens at, with its port.
  const std::string& Listen() const { return listen_; }
  bool Dialer() const { return dialer_; }
  // The peer takes file batches, and monitor arrangements.
  bool Files() const { return files_; }
  bool Arrange() const { return arrange_; }
  // Unix nanoseconds when the peer's run started (0 when it did not say).
  int64_t Started() const { return started_; }

  // The peer's latest monitor list.
  geom::Desktop Desk() const;
  void SetDesk(geom::Desktop d);
  // The offer purposes the peer accepts.
  std::string Offer() const;
  void SetOffer(std::string offer);

 private:
  const std::string id_, name_, shown_, os_, os_name_, version_, ip_, listen_;
  const bool dialer_;
  const bool files_;
  const bool arrange_;
  const int64_t started_;

  mutable std::mutex mu_;
  geom::Desktop desk_;  // Guarded by mu_.
  std::string offer_;   // Guarded by mu_.
};

}  // namespace app::link
