// One-use passes handed out by the pairing page: a right code typed in a
// browser earns the visitor's address one pass, which the connection script
// fetched from the same address carries to the new program's first dial.
//
// Threads: any task; the table's lock is a leaf. Lives in memory only.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings/join_commands.h"
#include "base/clock.h"

namespace app::webport {

using namespace std::chrono_literals;

inline constexpr base::Duration kPassTTL = settings::kPassLife;

class PassTable {
 public:
  explicit PassTable(base::Clock& clock) : clock_(clock) {}

  // A new pass for `ip`: 32 lower-case hexadecimal characters from 16 random
  // bytes. Every other pass of that address, and every expired one, goes.
  std::string Issue(const std::string& ip);
  // The live passes of `ip` (at most one).
  std::vector<std::string> For(const std::string& ip);
  // The pass was used by a handshake.
  void Use(const std::string& pass);

 private:
  struct Entry {
    std::string ip;
    base::TimePoint until;
  };
  base::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, Entry> passes_;  // Guarded by mu_. Pass -> its address and end.
};

}  // namespace app::webport
