// Starting other programs: clipboard tools, display tools, browsers, URL
// openers, dialogs, the power-off command and, for installs, the program
// itself.
//
// Every program is found on PATH by LookPath (relative PATH entries never
// count, so a program in the working folder is never picked by accident) and
// started without a shell: arguments reach it as they are. No descriptor of
// this process leaks into a child: only its standard streams are set. On
// Unix, signals start at their defaults and unblocked in the child, and each
// child is reaped by its own process id, so children started elsewhere in the
// process are never taken by mistake.
//
// The texts of the errors here are plain technical texts for the log; the
// layers that show them to a user translate by identity (kErrNotFound).
//
// Threads: any thread; nothing here keeps state. A Child belongs to one
// thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace base::process {

// The program named by argv[0] could not be found on PATH. The error's text
// is the program's name as given.
inline constexpr ErrorId kErrNotFound{"program-not-found"};

// The full path of the program `name`: a name with a slash is taken as it is
// when it is an executable file; otherwise the first executable regular file
// of that name in an absolute PATH folder. Empty and relative PATH entries
// are skipped. Nothing when not found.
std::optional<std::string> LookPath(std::string_view name);

// How a program ended.
struct Exit {
  int exit_code = -1;  // -1 when ended by a signal or never waited for
  int signal = 0;      // the signal that ended it, 0 when it exited
  bool Ok() const { return exit_code == 0 && signal == 0; }
};

struct RunOptions {
  // Written to the program's standard input, which is then closed. Without
  // it the program reads an empty input (the null device).
  std::optional<std::string> input;
  // Collect the standard output; otherwise it goes to the null device.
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

  bool Ok() const { return !timed_out && exit_code == 0 && signal == 0; }
};

// Runs a program to completion. argv[0] is looked up with LookPath. Fails
// only when the program cannot be found (kErrNotFound) or started; how it
// ended is in the result.
[[nodiscard]] Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options = {});

struct StartOptions {
  enum class Output {
    kInherit,     // standard output and error are this process's
    kNull,        // both go to the null device
    kDescriptor,  // both go to `output_fd`, which the caller keeps and closes
  };
  Output output = Output::kInherit;
  int output_fd = -1;
  // A session (and process group) of its own, so that the child outlives a
  // terminal hang-up of this process and its whole group can be stopped.
  bool new_session = false;
  // The child's working folder; this process's when not given.
  std::optional<std::string> working_dir;
  // The child's whole environment as NAME=value entries; this process's when
  // not given.
  std::optional<std::vector<std::string>> environment;
};

// A started program that the caller must Wait for (a background task of its
// own for programs that outlive the call, such as a browser).
class Child {
 public:
  Child() = default;
  // `group`: the child leads a process group of its own, which Terminate
  // and Kill signal as a whole.
  explicit Child(int pid, bool group = false) : pid_(pid), group_(group) {}
  // Moving hands the child over; assigning over a child that was not waited
  // for swaps, so the source's owner still has to wait for it.
  Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, -1)), group_(other.group_) {}
  Child& operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(group_, other.group_);
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The process id, or -1 once reaped.
  int Pid() const { return pid_; }
  // Waits for this child (only this one) to end and reaps it. Answers an
  // Exit with exit_code -1 and signal 0 when there is nothing to wait for.
  // Idempotent.
  Exit Wait();
  // Reaps this child when it has ended, without waiting: its Exit then (as
  // Wait answers it), nothing while it still runs. Never blocks.
  std::optional<Exit> TryWait();
  // The same, but when `stop` is requested first the child is asked to end
  // (Terminate), and killed when it has not ended `grace` later.
  Exit Wait(std::stop_token stop, std::chrono::milliseconds grace);
  // Asks the child to end (SIGTERM on Unix, to its whole group when it leads
  // a session of its own) while it has not been reaped.
  void Terminate();
  // Ends the child at once (SIGKILL on Unix) while it has not been reaped.
  void Kill();

 private:
  int pid_ = -1;
  bool group_ = false;
};

// Starts a program without waiting for it: standard input from the null
// device, the rest as `options` say. argv[0] is looked up with LookPath.
[[nodiscard]] Result<Child> Start(const std::vector<std::string>& argv, const StartOptions& options = {});

}  // namespace base::process
