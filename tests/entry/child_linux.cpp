#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "entry/child.h"
#include "fakes/exec_args.h"

namespace main_test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Child::Child(const ChildSetup& setup) {
  if (setup.terminal) {
    startOnTerminal(setup);
    return;
  }
  int out[2];
  int in[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  std::vector<std::string> argv = {setup.program.string()};
  argv.insert(argv.end(), setup.args.begin(), setup.args.end());
  const testing_exec::ExecArgs exec(std::move(argv), setup.env);
  const std::string cwd = setup.cwd.string();

  pid_ = fork();
  if (pid_ == 0) {
    if (setup.no_input) {
      close(0);
    } else {
      dup2(in[0], 0);
    }
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exec.Path(), exec.Argv(), exec.Envp());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  out_fd_ = out[0];
  in_fd_ = in[1];
  if (pid_ < 0) {
    CloseInput();
    return;
  }
  // The input is small: it fits the pipe, so writing cannot block.
  size_t done = 0;
  while (done < setup.input.size()) {
    ssize_t n = write(in_fd_, setup.input.data() + done, setup.input.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (!setup.keep_input) CloseInput();
}

void Child::startOnTerminal(const ChildSetup& setup) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return;
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    close(master);
    return;
  }
  const std::string slave = ptsname(master);
  std::vector<std::string> argv = {setup.program.string()};
  argv.insert(argv.end(), setup.args.begin(), setup.args.end());
  const testing_exec::ExecArgs exec(std::move(argv), setup.env);
  const std::string cwd = setup.cwd.string();
  pid_ = fork();
  if (pid_ == 0) {
    // A session of its own, whose controlling terminal the pseudo-terminal
    // becomes when it is opened.
    if (setsid() < 0) _exit(125);
    const int tty = open(slave.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(125);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (tty > 2) close(tty);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(exec.Path(), exec.Argv(), exec.Envp());
    _exit(127);
  }
  if (pid_ < 0) {
    close(master);
    return;
  }
  out_fd_ = master;
  in_fd_ = dup(master);
  terminal_ = true;
}

bool Child::Type(const std::string& keys) {
  size_t done = 0;
  while (done < keys.size() && in_fd_ >= 0) {
    const ssize_t n = write(in_fd_, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done == keys.size();
}

bool Child::WriteLine(const std::string& line) {
  const std::string text = line + "\n";
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  size_t done = 0;
  bool broken = false;
  while (done < text.size() && in_fd_ >= 0) {
    const ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (broken) {
    const timespec now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return done == text.size();
}

void Child::CloseInput() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

Child::~Child() {
  CloseInput();
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

void Child::Signal(int sig) {
  if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

bool Child::readSome(std::chrono::milliseconds wait) {
  if (eof_ || out_fd_ < 0) return false;
  pollfd p{out_fd_, POLLIN, 0};
  int r = poll(&p, 1, static_cast<int>(wait.count()));
  if (r <= 0) return true;
  char buf[4096];
  ssize_t n = read(out_fd_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  eof_ = true;
  return false;
}

const std::string& Child::Output() {
  while (!eof_ && out_fd_ >= 0) {
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (!readSome(std::chrono::milliseconds(0))) break;
  }
  return output_;
}

bool Child::AwaitOutput(const std::string& text, std::chrono::milliseconds limit) {
  return Await([&](const std::string& out) { return out.find(text) != std::string::npos; }, limit);
}

bool Child::Await(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(output_)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!readSome(std::min(left, std::chrono::milliseconds(100)))) return done(output_);
  }
  return true;
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + limit;
  while (!eof_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      break;
    }
    readSome(std::min(left, std::chrono::milliseconds(100)));
    // A terminal stays open while anything holds it; the child's end is
    // what counts.
    if (terminal_ && !reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
      reaped_ = true;
      break;
    }
  }
  if (!reaped_) {
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  Output();
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

ChildResult RunChild(const ChildSetup& setup, std::chrono::milliseconds limit) {
  Child c(setup);
  ChildResult r;
  r.code = c.Wait(limit);
  r.output = c.Output();
  return r;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

bool Accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

bool ConfineNetwork() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (unshare(CLONE_NEWNET) != 0) return;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
      ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
      ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    close(s);
  });
  return ok;
}

}  // namespace main_test
