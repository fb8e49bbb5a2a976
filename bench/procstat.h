// Child processes of the harness and what /proc says about them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// CPU time of every thread of the process so far, in nanoseconds (the sum of
// /proc/PID/task/*/schedstat); -1 when the process is gone.
std::int64_t ProcessCpuNs(pid_t pid);
// Per-thread CPU nanoseconds and run count (roughly, wake-ups) from
// /proc/PID/task/TID/schedstat, keyed by thread id.
struct ThreadStat {
  std::string name;
  std::int64_t cpu_ns = 0;
  std::int64_t runs = 0;
};
std::map<int, ThreadStat> ThreadStats(pid_t pid);

// Resident memory now and at its peak, in KiB (VmRSS, VmHWM); 0 when unknown.
std::int64_t RssKiB(pid_t pid);
std::int64_t PeakRssKiB(pid_t pid);

// A child with its standard input and output on pipes. The destructor closes
// its input, sends SIGTERM, waits up to 5 s, then SIGKILL.
class Child {
 public:
  // argv[0] is the program path; env entries "NAME=value" are added to (or
  // replace those of) this process's environment. With quiet_stderr the
  // child's standard error goes to /dev/null.
  static std::optional<Child> Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                    bool capture_stdout, bool quiet_stderr = false);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t Pid() const { return pid_; }
  // The next line of standard output within `timeout_ms`; empty when none.
  std::optional<std::string> ReadLine(int timeout_ms);
  // Writes one line to its standard input.
  bool WriteLine(const std::string& line);
  bool Alive();
  // Ends the child (as the destructor does) and answers its exit status.
  int Stop();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buf_;
  bool reaped_ = false;
  int status_ = 0;
};

// The directory of the running executable.
std::string SelfDir();

}  // namespace bench
