// Runs the real program as a child process, for tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace main_test {

struct ChildSetup {
  std::filesystem::path program;
  std::vector<std::string> args;
  // The whole environment of the child.
  std::map<std::string, std::string> env;
  std::filesystem::path cwd;
  // Written to the child's standard input, which is then closed unless
  // keep_input is set (then WriteLine feeds it while the child runs).
  std::string input;
  bool keep_input = false;
  // Start the child with standard input closed (as `<&-` does), as a
  // service manager or a launcher may; `input` is then unused.
  bool no_input = false;
  // Start the child on a pseudo-terminal, as a shell starts a program in a
  // terminal window: the terminal is its standard input, output and error
  // and its controlling terminal, and its process group is the one in the
  // foreground, which the terminal's Ctrl+C signals. What Type writes is
  // typed there; the output is what the terminal shows (the typing echoed).
  bool terminal = false;
};

// A running child whose standard output and error go to one pipe.
class Child {
 public:
  explicit Child(const ChildSetup& setup);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int sig);
  // Reads the output until the child closes it or the time is up (then the
  // child is killed), waits for it and returns its exit code; -1 when it
  // did not exit normally.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Reads what is there now and returns everything read so far.
  const std::string& Output();
  // Waits until the output holds `text`; false when the time ran out or the
  // output ended first.
  bool AwaitOutput(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Waits until `done` holds for the output read so far.
  bool Await(const std::function<bool(const std::string&)>& done,
             std::chrono::milliseconds limit = std::chrono::seconds(30));

  // One line on the child's standard input (with keep_input); false when the
  // child no longer reads it. SIGPIPE is held back meanwhile, so a child
  // that died fails the test instead of killing it.
  bool WriteLine(const std::string& line);
  // Keys typed on the child's terminal (with terminal), control keys such
  // as "\x03" (Ctrl+C) and "\x04" (Ctrl+D) included.
  bool Type(const std::string& keys);
  void CloseInput();

 private:
  // Reads for at most `wait`; false at the end of the output.
  bool readSome(std::chrono::milliseconds wait);
  void startOnTerminal(const ChildSetup& setup);

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  bool eof_ = false;
  std::string output_;
  int status_ = -1;
  bool reaped_ = false;
  bool terminal_ = false;
};

struct ChildResult {
  int code = -1;
  std::string output;
};

// Runs the child to its end.
ChildResult RunChild(const ChildSetup& setup, std::chrono::milliseconds limit = std::chrono::seconds(60));

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();
// Whether something accepts TCP connections on 127.0.0.1 at `port`.
bool Accepts(int port);

// Moves this process into a network namespace of its own with only the
// loopback interface up, so that nodes started by the tests can bind the
// fixed discovery and web ports without touching the machine's. Once per
// process; false when it cannot be done (no privilege).
bool ConfineNetwork();

}  // namespace main_test
