#pragma once

// The one way tests and benchmarks start a private X server: Xvfb on a free
// display number of its own choosing (-displayfd, so that concurrent tests
// never pick the same one), stopped by the destructor. It depends on POSIX
// alone, so that the platform tests, the end-to-end tests and the benchmark
// harness can all use it without linking the program's libraries.
//
// Not thread-safe: the thread that starts a server owns it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"

extern char** environ;

namespace fakes {

struct XvfbOptions {
  std::string screen = "1920x1080x24";  // WIDTHxHEIGHTxDEPTH of screen 0
  std::vector<std::string> extra;       // further server arguments
  // Where the server's standard error goes; nowhere when empty (it complains
  // about every display number it finds taken before it settles on one).
  std::filesystem::path log;
  // How long the server may take to name its display (stretched by the
  // machine's load).
  std::chrono::milliseconds limit = std::chrono::seconds(30);
};

class XvfbServer {
 public:
  // Empty when no Xvfb is on the PATH or none came up within the limit.
  static std::unique_ptr<XvfbServer> Start(const XvfbOptions& o = {}) {
    const std::string path = Find();
    if (path.empty()) return nullptr;
    const auto until = std::chrono::steady_clock::now() + testing_wait::Scaled(o.limit);
    // A server that exits before it names its display is started again, up
    // to three times in all: under a full test run its keymap compiler now
    // and then fails ("XKB: Failed to compile keymap").
    for (int attempt = 1; attempt <= 3 && std::chrono::steady_clock::now() < until; ++attempt) {
      std::filesystem::path log = o.log;
      if (!log.empty() && attempt > 1) log += "-" + std::to_string(attempt);
      if (auto x = startOnce(path, o, log, until)) return x;
    }
    return nullptr;
  }

  // Whether an Xvfb program is on the PATH.
  static bool Available() { return !Find().empty(); }

  ~XvfbServer() {
    ::kill(pid_, SIGTERM);
    if (!reaped(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& Name() const { return name_; }  // ":N"
  pid_t Pid() const { return pid_; }

 private:
  XvfbServer(pid_t pid, int out) : pid_(pid), out_(out) {}

  static std::string Find() {
    const char* env = std::getenv("PATH");
    std::stringstream dirs(env != nullptr && *env != '\0' ? env : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (dir.empty()) continue;
      const std::string p = dir + "/Xvfb";
      if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
  }

  static std::unique_ptr<XvfbServer> startOnce(const std::string& path, const XvfbOptions& o,
                                               const std::filesystem::path& log,
                                               std::chrono::steady_clock::time_point until) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1", "-screen", "0", o.screen, "-nolisten", "tcp",
                                     // Without it the server resets whenever its last client leaves,
                                     // and refuses connections while it does.
                                     "-noreset"};
    argv.insert(argv.end(), o.extra.begin(), o.extra.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string err = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (spawned != 0) {
      ::close(fds[0]);
      return nullptr;
    }
    std::unique_ptr<XvfbServer> x(new XvfbServer(pid, fds[0]));
    std::string number;
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return nullptr;  // the server ended before it named its display
      number.append(buf, static_cast<size_t>(n));
    }
    if (number.find('\n') == std::string::npos) return nullptr;
    x->name_ = ":" + number.substr(0, number.find('\n'));
    return x;
  }

  // Waits up to `limit` for the server to exit; true once it has been reaped.
  bool reaped(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (::waitpid(pid_, nullptr, WNOHANG) != 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polls a process that cannot notify
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  pid_t pid_;
  int out_;  // the server's standard output, which told its display number
  std::string name_;
};

}  // namespace fakes
