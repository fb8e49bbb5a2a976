// A program started by an end-to-end test: a process group of its own, its
// output in files, gone with the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct SpawnSetup {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // The whole environment of the child.
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
  // Standard output, and standard error (the same file when empty).
  std::filesystem::path out;
  std::filesystem::path err;
  // Standard input is a pipe that the test keeps open until Stop, as a
  // terminal would; with false it is /dev/null.
  bool input_pipe = false;
  // Standard input is a new pseudo-terminal that is also the child's
  // controlling terminal, in a session of its own, as in a terminal window:
  // for programs that read /dev/tty. Wins over input_pipe.
  bool terminal = false;
};

// One child, leader of a new process group. The kernel kills it when the
// test process ends, whatever way it ends, and the destructor kills its whole
// group, so nothing it started outlives the test.
class Spawned {
 public:
  // Empty when the program could not be started.
  static std::unique_ptr<Spawned> Start(const SpawnSetup& setup);
  ~Spawned();
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether it still runs (reaps it when it ended).
  bool Running();
  // Sends `sig` to the child alone and waits up to `limit` for its end: its
  // exit code, or -1 when it was killed by a signal (then `signal` tells
  // which), or nullopt when it still ran at the limit.
  std::optional<int> Stop(int sig, std::chrono::milliseconds limit, int* signal = nullptr);
  // Writes `text` to the child's standard input, as typed at a terminal;
  // false without an input pipe or when the child no longer reads.
  bool Type(const std::string& text);
  // Everything the child wrote to its standard output so far.
  std::string Output() const;
  // Waits until the output holds `text` `times` times; false when the time
  // ran out or the child ended first.
  bool AwaitOutput(const std::string& text, std::chrono::milliseconds limit, size_t times = 1);

 private:
  explicit Spawned(pid_t pid, int input, std::filesystem::path out) : pid_(pid), input_(input), out_(std::move(out)) {}
  void reap(int status);

  pid_t pid_;
  int input_;  // the write end of the input pipe, or the terminal's master side, or -1
  std::filesystem::path out_;
  bool reaped_ = false;
  int status_ = 0;
};

// How to start the program (KP_PROGRAM) as a console node named `name`: a
// home of its own under `dir` (made here, with `settings` as its settings
// file, and its config and temporary folders), the Korean texts, the
// sanitizers' options passed on, standard input a pipe and the output in
// `dir`/<name>.out. `env` adds to the environment or replaces its values;
// the caller may change the rest before Start.
SpawnSetup ConsoleNode(const std::filesystem::path& dir, const std::string& name, const std::string& settings,
                       const std::map<std::string, std::string>& env = {});

// Counts the occurrences of `part` in `text`.
size_t Count(const std::string& text, const std::string& part);

// A test's own folder goes when the test ends, failed or not: its failure
// messages carry what the programs said. KP_KEEP_TEST_FILES=1 keeps it for
// a closer look; FolderNote says which of the two happens.
void RemoveTestFolder(const std::filesystem::path& dir);
std::string FolderNote(const std::filesystem::path& dir);

}  // namespace e2e
