// The credentials of both sides of the handshake, the user's question for a
// connection request, and the handshake's time limits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"

namespace netx {

// The dialling side's credentials. code and group_key are secrets: never log
// them.
struct Auth {
  std::string mode;       // "code", "pass", "group", "invite" or "request"
  std::string code;       // the other computer's code (mode "code") or the pass (mode "pass")
  std::string group;      // own group id
  std::string group_key;  // own group key
  bool scan = false;      // mode "code": the code is being tried on every seen peer
  // Mode "request": called once with the check number, on the dialling task,
  // as soon as the accepting side's nonce has arrived (before the dialler
  // reveals its own).
  std::function<void(const std::string& check)> on_check;
};

// What the accepting user is asked about.
struct Request {
  std::string name;     // the peer's computer name (from its hello; untrusted)
  std::string os;       // the peer's platform word (untrusted)
  std::string ip;       // the peer's address without port
  std::string id;       // the peer's node id (from its hello; untrusted, may be empty)
  int64_t started = 0;  // when the peer's run started, Unix nanoseconds (from its hello; untrusted)
  int port = 0;         // invitations only: the peer's announced port
  std::string check;    // requests only: the check number both screens show
  // Requests only: fires when the requester gives up or the wait ends.
  // approve must return soon after.
  std::stop_token cancelled;
};

// What is left to do after a wrong code was counted (saving, printing). Run
// by the handshake after it has released its confirm lock; may be empty.
using FailFollowUp = std::function<void()>;

// The verdict of Keys::judge_code on one code confirmation.
enum class CodeVerdict {
  kRight,
  kWrong,    // compared and counted
  kRefused,  // neither compared nor counted (throttled, closed, or made for an earlier code)
};
struct CodeJudgement {
  CodeVerdict verdict = CodeVerdict::kRefused;
  FailFollowUp then;  // run once the confirm lock is released
};

// The accepting side's credentials and callbacks. Every callback may be empty
// (absent). They are called on the handshake's task, except approve, which
// runs on a task of its own while the handshake watches the connection.
//
// A code confirmation is judged as one step under a process-wide lock of
// netx (the confirm lock), so that connections held open between share and
// confirmation cannot all be compared against a code that was blocked or
// renewed meanwhile. can_try, code_now and failed are called under it: they
// must return soon, may take their own locks (the confirm lock comes first),
// and must never wait for another handshake.
struct Keys {
  std::string code;               // this computer's pairing code; empty when it accepts none
  std::string group;              // own group id
  std::string group_key;          // own group key (secret)
  std::function<bool()> can_try;  // false refuses code, pass and request attempts
  // Mode "group", when present: the key of another group this computer
  // still belongs to (empty when none). A peer proving that group is let
  // in, and the welcome proves the same group back.
  std::function<std::string(const std::string& group)> group_key_for;
  // True answers every code attempt "bad-code" without checking or counting
  // it (too many wrong codes from all addresses); group, pass and request
  // links are not affected.
  std::function<bool()> code_locked;
  // The pairing code as it is now (it may be renewed while a handshake runs);
  // absent means `code` stays valid.
  std::function<std::string()> code_now;
  // A wrong code was tried: count it at once and return the rest to do.
  std::function<FailFollowUp(const std::string& name, bool scan)> failed;
  // Mode "code", when present: judges the dialler's confirmation in one step
  // with the wrong-code bookkeeping, in place of can_try, code_locked,
  // code_now and failed at that step, so that no other attempt is checked or
  // counted in between. `name` and `scan` are as for failed; `made_for` is the normalised code the handshake's
  // share was made with; `matches` tells (in constant time, at once) whether
  // the confirmation is right for it. Called under the confirm lock.
  std::function<CodeJudgement(const std::string& name, bool scan, const std::string& made_for,
                              const std::function<bool()>& matches)>
      judge_code;
  std::function<bool(const Request&)> approve;                            // ask the user; blocks
  std::function<bool(const Request&)> invite;                             // show a code prompt; true when shown
  std::function<std::vector<std::string>(const std::string& ip)> passes;  // unexpired passes of that address
  std::function<void(const std::string& pass)> use_pass;                  // that pass was used
  std::function<bool(const std::string& peer_id)> full;                   // true refuses the peer with "full"
};

// Time limits of the link. The defaults are the protocol's; tests shorten them.
struct Timing {
  base::Duration connect = std::chrono::seconds(4);               // TCP connect
  base::Duration keep_alive = std::chrono::seconds(15);           // TCP keep-alive idle and interval
  base::Duration handshake = std::chrono::seconds(10);            // whole handshake, either side
  base::Duration request = std::chrono::seconds(70);              // whole handshake of a request
  base::Duration approval = std::chrono::seconds(60);             // the accepting user's time to answer
  base::Duration approval_poll = std::chrono::milliseconds(250);  // connection checks while waiting
  base::Duration bad_code_delay = std::chrono::seconds(1);        // pause before every "bad-code"
  base::Duration write = std::chrono::seconds(5);                 // one batch of Conn::WriteMsgs
  // A dial stopped after its last handshake word still waits this long for
  // the answer: the accepting side may have entered the link already, and
  // the caller can then tell it why it ends. Zero cancels at once.
  base::Duration answer_after_stop = base::Duration::zero();
};

// Send buffer of every link socket.
inline constexpr int kSendBuffer = 131072;

}  // namespace netx
