// The records of pairing with the other user's help: connection requests
// sent and received, and the one pending code prompt. Pairing keeps them in
// tables under its lock; the window's state document reads copies.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "base/clock.h"
#include "base/queue.h"
#include "netx/announce.h"
#include "netx/auth.h"

namespace app::pairing {

using namespace std::chrono_literals;

// A refused request or a dismissed invited prompt refuses that address this long.
inline constexpr base::Duration kDeniedFor = 20s;
// A second invitation from one address within this time is answered busy.
inline constexpr base::Duration kInviteEvery = 5s;
// The window is brought to the front at most once in this time.
inline constexpr base::Duration kShowEvery = 3s;
// Most incoming requests waiting for the user at once.
inline constexpr size_t kMaxInRequests = 3;
// Longest computer name.
inline constexpr size_t kMaxName = 40;
// Most computers remembered as invited.
inline constexpr size_t kMaxInvites = 256;

// A request this computer sent. The entry is shared with the request's task.
struct OutRequest {
  std::string name;
  std::string check;  // Guarded by the pairing lock. Empty until the check number arrives.
  std::stop_source cancel;
  base::TimePoint since{};
};

// A request this computer received, waiting for the user's answer.
struct InRequest {
  std::string id;
  netx::Request req;
  base::Queue<bool> answer{1};
  base::TimePoint since{};
};

// The pending question for the code shown on another computer.
struct CodePrompt {
  std::string Addr;   // address with port to dial with the code
  std::string Name;   // the name to show
  std::string Error;  // message of the last failed code
  bool Invited = false;
  std::string IP;  // the inviting computer's address
  // The inviting computer's node id and the start of its run, from its
  // hello (untrusted; not shown): a request or an invitation from the same
  // address, a link of that computer, or a newer run of it reported from the
  // same address, closes the prompt. An open prompt never moves to another
  // address.
  std::string ID;
  int64_t Started = 0;
  // Codes that failed so far: a refusal in the same words as the last one
  // still changes the prompt, so the page starts the next try afresh.
  int Tries = 0;

  bool operator==(const CodePrompt&) const = default;
};

// What the window shows of a request received.
struct InRequestView {
  std::string id, name, os, ip, check;
  base::TimePoint since{};
};

// What the window shows of a request sent, under its key.
struct OutRequestView {
  std::string key, name, check;
  base::TimePoint since{};
};

}  // namespace app::pairing
