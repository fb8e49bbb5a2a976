// Starting other programs from the Linux layer (clipboard tools, xrandr,
// browsers, openers, dialogs).
//
// Every program is found on PATH by LookPath (relative PATH entries never
// count, so a program in the working folder is never picked by accident) and
// started without a shell: arguments reach it as they are. No descriptor of
// this process leaks into a child: only its standard streams are set, every
// other descriptor is closed in the child. Signals start at their defaults
// and unblocked in the child. Each child is reaped by its own process id, so
// children started elsewhere in the process are never taken by mistake.
//
// Threads: any thread; nothing here keeps state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform {

// The full path of the program `name`: a name with a slash is taken as it is
// when it is an executable file; otherwise the first executable regular file
// of that name in an absolute PATH folder. Empty and relative PATH entries
// are skipped. Nothing when not found.
std::optional<std::string> LookPath(std::string_view name);

struct RunOptions {
  // Written to the program's standard input, which is then closed. Without
  // it the program reads an empty input (/dev/null).
  std::optional<std::string> input;
  // Collect the standard output; otherwise it goes to /dev/null.
  bool capture_output = true;
  // The most output kept; beyond it the program is killed and the result
  // marked truncated.
  size_t max_output = SIZE_MAX;
  // Killed when it has not ended by then.
  std::optional<std::chrono::milliseconds> timeout;
};

struct RunResult {
  std::string output;  // standard output, when captured
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool timed_out = false;
  bool truncated = false;

  // No error for an exit code of 0; otherwise an error that names `program`
  // and how it ended.
  [[nodiscard]] base::Result<void> Check(std::string_view program) const;
};

// Runs a program to completion. argv[0] is looked up with LookPath. Fails
// only when the program cannot be found or started; how it ended is in the
// result.
[[nodiscard]] base::Result<RunResult> RunProcess(const std::vector<std::string>& argv, const RunOptions& options = {});

// A started program that the caller must Wait for (a background task of its
// own for programs that outlive the call, such as a browser).
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  // Moving hands the child over; assigning over a child that was not waited
  // for swaps, so the source's owner still has to wait for it.
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits for this child (only this one) to end and reaps it; answers its
  // wait status, or -1 when there is nothing to wait for. Idempotent.
  int Wait();
  // Sends a signal to the child while it has not been reaped.
  void Kill(int sig);

 private:
  pid_t pid_ = -1;
};

// Starts a program without waiting for it: standard input from /dev/null,
// standard output and error inherited. argv[0] is looked up with LookPath.
[[nodiscard]] base::Result<Child> StartProcess(const std::vector<std::string>& argv);
// The same with standard output and error both written to `out`, a
// descriptor that the caller keeps and closes.
[[nodiscard]] base::Result<Child> StartProcess(const std::vector<std::string>& argv, int out);

}  // namespace platform
