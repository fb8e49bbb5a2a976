#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/fd.h"
#include "base/process.h"
#include "base/system.h"
#include "base/try.h"

extern char** environ;

namespace base::process {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// posix_spawn set-up shared by every start: the standard streams as given,
// every other descriptor closed in the child, signals at their defaults and
// unblocked (this process may ignore SIGPIPE or block signals in threads).
struct Spawn {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  short flags_ = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  Spawn() {
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    sigset_t def, none;
    sigfillset(&def);
    sigdelset(&def, SIGKILL);
    sigdelset(&def, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  void NullStream(int target, int flags) { posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0); }
  void Dup(int fd, int target) { posix_spawn_file_actions_adddup2(&fa, fd, target); }

  // Puts the child in a session of its own.
  void NewSession() { flags_ |= POSIX_SPAWN_SETSID; }
  void Chdir(const std::string& dir) { posix_spawn_file_actions_addchdir_np(&fa, dir.c_str()); }

  Result<pid_t> Start(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>* env = nullptr) {
    posix_spawnattr_setflags(&attr, flags_);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
      envp.reserve(env->size() + 1);
      for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
    }
    pid_t pid = -1;
    if (int err = posix_spawn(&pid, path.c_str(), &fa, &attr, args.data(), env ? envp.data() : environ); err != 0) {
      return Fail(Error::FromSyscall("posix_spawn", err));
    }
    return pid;
  }
};

Result<std::string> Find(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail(Error(kErrNotFound, ""));
  auto path = LookPath(argv[0]);
  if (!path) return Fail(Error(kErrNotFound, argv[0]));
  return *path;
}

Exit ToExit(int status) {
  Exit exit;
  if (status >= 0 && WIFEXITED(status)) {
    exit.exit_code = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
  return exit;
}

int WaitPid(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Writes to a pipe whose reader may have gone without raising SIGPIPE in
// this process: the signal is blocked on this thread while writing and a
// SIGPIPE caused here is taken back.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = write(fd, data, n);
  const int err = errno;
  if (w < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
}

}  // namespace

std::optional<std::string> LookPath(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (IsExecutableFile(path)) return path;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "";
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty or relative entry would search the working folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string path(dir);
      if (path.back() != '/') path += '/';
      path += name;
      if (IsExecutableFile(path)) return path;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<RunResult> Run(const std::vector<std::string>& argv, const RunOptions& options) {
  const std::string path = TRY(Find(argv));
  Fd in_r, in_w, out_r, out_w;
  if (options.input) {
    auto ends = TRY(system::Pipe(O_CLOEXEC));
    in_r = std::move(ends.read);
    in_w = std::move(ends.write);
  }
  if (options.capture_output) {
    auto ends = TRY(system::Pipe(O_CLOEXEC));
    out_r = std::move(ends.read);
    out_w = std::move(ends.write);
  }
  Spawn spawn;
  if (options.input) {
    spawn.Dup(in_r.Get(), 0);
  } else {
    spawn.NullStream(0, O_RDONLY);
  }
  if (options.capture_output) {
    spawn.Dup(out_w.Get(), 1);
  } else {
    spawn.NullStream(1, O_WRONLY);
  }
  spawn.NullStream(2, O_WRONLY);
  const pid_t pid = TRY(spawn.Start(path, argv));
  in_r.Reset();
  out_w.Reset();

  RunResult result;
  const auto deadline =
      options.timeout ? std::optional(SteadyClock::now() + *options.timeout) : std::optional<SteadyClock::time_point>();
  size_t written = 0;
  const std::string* input = options.input ? &*options.input : nullptr;
  if (input && input->empty()) in_w.Reset();
  // F_SETFL on a pipe just made has no way to fail.
  if (in_w.Valid()) static_cast<void>(system::SetNonBlocking(in_w.Get()));
  if (out_r.Valid()) static_cast<void>(system::SetNonBlocking(out_r.Get()));
  char buf[65536];
  while (in_w.Get() >= 0 || out_r.Get() >= 0) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollfd pfd[2] = {{in_w.Get(), POLLOUT, 0}, {out_r.Get(), POLLIN, 0}};
    if (poll(pfd, 2, wait_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_w.Get() >= 0 && pfd[0].revents) {
      ssize_t w = WriteNoSigpipe(in_w.Get(), input->data() + written, input->size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A program that stops reading early just does not get the rest.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input->size()) in_w.Reset();
    }
    if (out_r.Get() >= 0 && pfd[1].revents) {
      ssize_t r = read(out_r.Get(), buf, sizeof buf);
      if (r > 0) {
        const size_t room = options.max_output - result.output.size();
        if (static_cast<size_t>(r) > room) {
          result.output.append(buf, room);
          result.truncated = true;
          break;
        }
        result.output.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        out_r.Reset();
      }
    }
  }
  in_w.Reset();
  out_r.Reset();
  if (result.timed_out || result.truncated) kill(pid, SIGKILL);
  int status = -1;
  if (deadline && !result.timed_out) {
    // The output is closed, but the program may still linger.
    for (;;) {
      pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) break;
      if (got < 0 && errno != EINTR) {
        status = -1;
        break;
      }
      if (SteadyClock::now() >= *deadline) {
        result.timed_out = true;
        kill(pid, SIGKILL);
        status = WaitPid(pid);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    status = WaitPid(pid);
  }
  const Exit exit = ToExit(status);
  result.exit_code = exit.exit_code;
  result.signal = exit.signal;
  return result;
}

Exit Child::Wait() {
  if (pid_ <= 0) return {};
  const int status = WaitPid(pid_);
  pid_ = -1;
  return ToExit(status);
}

std::optional<Exit> Child::TryWait() {
  if (pid_ <= 0) return Exit{};
  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::nullopt;
  // Anything but our child (ECHILD) means there is nothing left to wait for.
  pid_ = -1;
  return ToExit(got > 0 ? status : -1);
}

Exit Child::Wait(std::stop_token stop, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return {};
  // The child stays unreaped until it has ended, so its id cannot be reused
  // by another process while it is signalled here.
  Fd ended(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  auto wake = system::Pipe(O_CLOEXEC | O_NONBLOCK);
  if (!wake) return Wait();
  std::stop_callback on_stop(stop, [&] { static_cast<void>(!write(wake->write.Get(), "x", 1)); });
  std::optional<SteadyClock::time_point> kill_at;
  bool killed = false;
  for (;;) {
    if (!ended.Valid()) {
      // Without a process descriptor (an old kernel) the child is looked at
      // between short waits on the stop pipe.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) break;
    }
    int wait_ms = ended.Valid() ? -1 : 20;
    if (kill_at && !killed) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - SteadyClock::now()).count();
      if (left <= 0) {
        Kill();
        killed = true;
      } else {
        wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
      }
    }
    pollfd p[2] = {{wake->read.Get(), POLLIN, 0}, {ended.Get(), POLLIN, 0}};
    if (poll(p, ended.Valid() ? 2 : 1, wait_ms) < 0 && errno != EINTR) break;
    if (ended.Valid() && p[1].revents != 0) break;
    if (p[0].revents != 0 && !kill_at) {
      Terminate();
      kill_at = SteadyClock::now() + grace;
    }
  }
  return Wait();
}

void Child::Terminate() {
  if (pid_ > 0) kill(group_ ? -pid_ : pid_, SIGTERM);
}

void Child::Kill() {
  if (pid_ > 0) kill(group_ ? -pid_ : pid_, SIGKILL);
}

Result<Child> Start(const std::vector<std::string>& argv, const StartOptions& options) {
  const std::string path = TRY(Find(argv));
  Spawn spawn;
  spawn.NullStream(0, O_RDONLY);
  switch (options.output) {
    case StartOptions::Output::kInherit:
      break;
    case StartOptions::Output::kNull:
      spawn.NullStream(1, O_WRONLY);
      spawn.NullStream(2, O_WRONLY);
      break;
    case StartOptions::Output::kDescriptor:
      spawn.Dup(options.output_fd, 1);
      spawn.Dup(options.output_fd, 2);
      break;
  }
  if (options.new_session) spawn.NewSession();
  if (options.working_dir) spawn.Chdir(*options.working_dir);
  const pid_t pid = TRY(spawn.Start(path, argv, options.environment ? &*options.environment : nullptr));
  return Child(pid, options.new_session);
}

}  // namespace base::process
