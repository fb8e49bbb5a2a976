// A code typed on the page without naming a computer (a scan): tried on the
// computers seen now until one of them takes it.
//
// Every computer tried is one guess at the typed code for whoever answers
// there, a right guess links this computer into that group, and discovery
// replies are not authenticated: anyone on the network may answer from many
// addresses. So a scan tries one computer per host (a reply carries its
// sender's address), the hosts seen longest first, so that a burst of new
// addresses cannot push the computers seen before it back, and at most
// kScanHosts of them; the user hears when computers were left out.
//
// Threads: Start on any task; the dials and the report run on tasks of the
// node. The scan's lock is a leaf (docs/locks.md): nothing is dialled,
// closed, printed or waited for while it is held.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "netx/announce.h"
#include "netx/auth.h"
#include "netx/dial.h"

namespace app::pairing {

using namespace std::chrono_literals;

// Hosts one scan tries at most. A computer without the code answers after
// about a second (its "bad-code" pause), so with kScanDials at a time these
// have all answered within two such rounds: twice the ten computers a user
// may well have on one network, reached within a few seconds. Whoever
// answers discovery from many addresses gets no more guesses than this at
// one typed code (one in about three hundred), and fewer the more real
// computers were seen before his addresses.
inline constexpr size_t kScanHosts = 32;
// Code dials a scan runs at once. A dial that hangs holds one of these, not
// the scan.
inline constexpr size_t kScanDials = 16;
// A scan still running this long after it started says how far it has
// come, and again every kScanProgressEvery.
inline constexpr base::Duration kScanProgressAfter = 3s;
inline constexpr base::Duration kScanProgressEvery = 5s;

// One computer a scan tries.
struct ScanTarget {
  std::string id, addr, name;
};

// The computers one scan tries: one per host (its first entry), in the order
// given, at most kScanHosts; `left_out` counts the hosts beyond.
struct ScanPlan {
  std::vector<ScanTarget> targets;
  size_t left_out = 0;
};
ScanPlan PlanScan(const std::vector<netx::Found>& oldest_first);

class CodeScan {
 public:
  // What a scan needs of pairing and of the node. Each is called without
  // the scan's lock.
  struct Parts {
    // Until when the target's host refuses codes (or scans) from here; none
    // while it takes them. A refusing host is not dialled.
    std::function<std::optional<base::TimePoint>(const ScanTarget&)> refused;
    // Dials the target with the code, as one try of a scan.
    std::function<base::Result<netx::Dialed>(std::stop_token, const ScanTarget&)> dial;
    // The target answered that the code is wrong.
    std::function<void(const ScanTarget&)> missed;
    // The target took the code: runs its link on the calling task until it
    // ends.
    std::function<void(std::stop_token, const ScanTarget&, netx::Dialed)> took;
    // Starts a task of the node; false when none could start.
    std::function<bool(std::string, std::function<void(std::stop_token)>)> spawn;
    base::Clock* clock = nullptr;  // null: the real one
  };

  // Tries `code` on the targets of `plan`, kScanDials at a time, until one
  // takes it; the dials still running then are given up. `linked` names the
  // computers linked now (a code of theirs is never asked for). Returns at
  // once; a scan that took no code says so on the console, once every
  // target has answered, and says nothing when it was cut short (the run
  // stops). Fails, and starts nothing, when there is nothing to try, when
  // every target refuses codes from here for now (said on the console too),
  // or when no dial could start.
  [[nodiscard]] static base::Result<void> Start(std::stop_token ctx, std::string code, ScanPlan plan,
                                                std::string linked, Parts parts);

 private:
  CodeScan(std::stop_token ctx, std::string code, ScanPlan plan, std::string linked, Parts parts);

  // Tries targets until none is left or one took the code.
  void work(std::stop_token st);
  // One worker ended.
  void workerEnded();
  // Says how far the scan has come while it runs long, and how it ended.
  void report(std::stop_token st);
  // The lines for a scan that ended without a link, once every worker has
  // ended; none when it was cut short.
  std::vector<std::string> outcome();
  base::Clock& clock() const { return parts_.clock != nullptr ? *parts_.clock : base::RealClock(); }

  const std::stop_token ctx_;
  const std::string code_;
  const std::vector<ScanTarget> targets_;
  const size_t left_out_;
  const std::string linked_;
  const Parts parts_;
  const base::TimePoint started_;
  // Fires once a dial took the code or every worker has ended.
  std::stop_source over_;

  std::mutex mu_;                     // the code scan's lock, a leaf
  size_t next_ = 0;                   // Guarded by mu_. The next target to try.
  size_t answered_ = 0;               // Guarded by mu_. Targets that answered, or refused unasked.
  size_t running_ = 0;                // Guarded by mu_. Workers not ended.
  bool won_ = false;                  // Guarded by mu_. A dial took the code.
  bool ended_ = false;                // Guarded by mu_. Every worker has ended.
  bool reporting_ = false;            // Guarded by mu_. The report task runs and says the outcome.
  std::vector<ScanTarget> refusing_;  // Guarded by mu_. Targets that refuse codes from here.
  base::TimePoint until_{};           // Guarded by mu_. The latest end of their refusals.
};

}  // namespace app::pairing
