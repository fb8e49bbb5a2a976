// What the dialler needs of the node itself (its introduction, running a
// dialled link, its tasks) and of the code questions that pairing asks.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "netx/conn.h"
#include "proto/records.h"

namespace app::dial {

// The node implements it.
class DialHost {
 public:
  virtual ~DialHost() = default;
  // This node's introduction to a peer of that name (empty: not known yet).
  virtual proto::Intro Intro(const std::string& peer_name) = 0;
  // Runs a dialled link until it ends, on the caller's task.
  virtual void AfterDial(std::stop_token ctx, std::shared_ptr<netx::Conn> conn, const proto::Intro& welcome,
                         const std::string& address) = 0;
  // Starts `fn` on the node's task group; false when no task could start.
  virtual bool Spawn(std::string name, std::function<void(std::stop_token)> fn) = 0;
};

// Who brought up a code question: the user's own dial (a typed address), or
// the node's (a computer discovery found), which the user did not ask for.
enum class CodeAsk { kByUser, kUnasked };

// The questions for a peer's code. Pairing implements it; any task may call
// it.
class CodeAsker {
 public:
  virtual ~CodeAsker() = default;
  // A dial that may ask met a peer of another group: ask for the code its
  // screen shows. Returns at once.
  virtual void AskCode(std::stop_token ctx, const std::string& address, const std::string& peer_name,
                       CodeAsk who = CodeAsk::kByUser) = 0;
  // The code question of that host is showing, or the user skipped it, or
  // that computer refuses codes from here for now (wrong codes typed here):
  // then it is not dialled.
  virtual bool CodeAsked(const std::string& host) = 0;
  // A typed address asks again even when its question was skipped; one that
  // refuses codes from here only tells the user so.
  virtual void ForgetCodeAsked(const std::string& host) = 0;
};

}  // namespace app::dial
