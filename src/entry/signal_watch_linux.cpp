#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "entry/signal_watch.h"

namespace entry {

namespace {

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Closing the terminal hangs up: the node ends as on a terminate signal,
  // with its farewell and the removal of a one-time folder.
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockSignals() {
  sigset_t set = watchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void UnblockSignals() {
  sigset_t set = watchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalWatch::~SignalWatch() { Stop(); }

base::Result<void> SignalWatch::Start() {
  sigset_t set = watchedSignals();
  signal_fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) return base::Fail(base::Error::FromSyscall("signalfd", errno));
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    const int err = errno;
    close(signal_fd_);
    signal_fd_ = -1;
    return base::Fail(base::Error::FromSyscall("eventfd", err));
  }
  return tasks_.Go("signal watch", [this](std::stop_token stop) { watch(stop); });
}

void SignalWatch::Arm(std::stop_source run) {
  std::lock_guard lock(mu_);
  run_ = std::move(run);
}

void SignalWatch::Stop() {
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  tasks_.Stop();
  tasks_.Join();
  if (signal_fd_ >= 0) close(signal_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  signal_fd_ = wake_fd_ = -1;
}

void SignalWatch::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int sig = static_cast<int>(info.ssi_signo);
    {
      std::lock_guard lock(mu_);
      if (run_) {
        run_->request_stop();
        continue;
      }
    }
    // Not armed: end the program the ordinary way, by the signal's default
    // action, delivered to this thread alone.
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    pthread_kill(pthread_self(), sig);
  }
}

}  // namespace entry
