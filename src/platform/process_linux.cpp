#include "platform/process_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/fd.h"
#include "base/system.h"
#include "base/try.h"
#include "i18n/i18n.h"

extern char** environ;

namespace platform {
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  void NullStream(int target, int flags) { posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0); }
  void Dup(int fd, int target) { posix_spawn_file_actions_adddup2(&fa, fd, target); }

  base::Result<pid_t> Start(const std::string& path, const std::vector<std::string>& argv) {
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (int err = posix_spawn(&pid, path.c_str(), &fa, &attr, args.data(), environ); err != 0) {
      return base::Fail(base::Error::FromSyscall("posix_spawn", err));
    }
    return pid;
  }
};

base::Result<std::string> Find(const std::vector<std::string>& argv) {
  if (argv.empty()) return base::Fail(i18n::Errf("%s 프로그램을 찾을 수 없습니다", ""));
  auto path = LookPath(argv[0]);
  if (!path) return base::Fail(i18n::Errf("%s 프로그램을 찾을 수 없습니다", argv[0]));
  return *path;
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

base::Result<void> RunResult::Check(std::string_view program) const {
  if (timed_out) return base::Fail(i18n::Errf("%s 프로그램이 제시간에 끝나지 않았습니다", program));
  if (signal != 0) return base::Fail(i18n::Errf("%s 프로그램이 신호 %d로 끝났습니다", program, signal));
  if (exit_code != 0)
    return base::Fail(i18n::Errf("%s 프로그램이 오류로 끝났습니다(종료 코드 %d)", program, exit_code));
  return {};
}

base::Result<RunResult> RunProcess(const std::vector<std::string>& argv, const RunOptions& options) {
  const std::string path = TRY(Find(argv));
  base::Fd in_r, in_w, out_r, out_w;
  if (options.input) {
    auto ends = TRY(base::system::Pipe(O_CLOEXEC));
    in_r = std::move(ends.read);
    in_w = std::move(ends.write);
  }
  if (options.capture_output) {
    auto ends = TRY(base::system::Pipe(O_CLOEXEC));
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
  Child child(pid);
  in_r.Reset();
  out_w.Reset();

  RunResult result;
  const auto deadline =
      options.timeout ? std::optional(SteadyClock::now() + *options.timeout) : std::optional<SteadyClock::time_point>();
  size_t written = 0;
  const std::string* input = options.input ? &*options.input : nullptr;
  if (input && input->empty()) in_w.Reset();
  // F_SETFL on a pipe just made has no way to fail.
  if (in_w.Valid()) static_cast<void>(base::system::SetNonBlocking(in_w.Get()));
  if (out_r.Valid()) static_cast<void>(base::system::SetNonBlocking(out_r.Get()));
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
  if (result.timed_out || result.truncated) child.Kill(SIGKILL);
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
        child.Kill(SIGKILL);
        status = child.Wait();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else {
    status = child.Wait();
  }
  if (status >= 0 && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

int Child::Wait() {
  if (pid_ <= 0) return -1;
  int status = WaitPid(pid_);
  pid_ = -1;
  return status;
}

void Child::Kill(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

base::Result<Child> StartProcess(const std::vector<std::string>& argv) {
  const std::string path = TRY(Find(argv));
  Spawn spawn;
  spawn.NullStream(0, O_RDONLY);
  const pid_t pid = TRY(spawn.Start(path, argv));
  return Child(pid);
}

base::Result<Child> StartProcess(const std::vector<std::string>& argv, int out) {
  const std::string path = TRY(Find(argv));
  Spawn spawn;
  spawn.NullStream(0, O_RDONLY);
  spawn.Dup(out, 1);
  spawn.Dup(out, 2);
  const pid_t pid = TRY(spawn.Start(path, argv));
  return Child(pid);
}

}  // namespace platform
