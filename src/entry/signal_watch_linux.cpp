#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <span>
#include <utility>

#include "base/system.h"
#include "base/try.h"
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
  base::Fd signal_fd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signal_fd.Valid()) return base::Fail(base::Error::FromSyscall("signalfd", errno));
  wake_fd_ = TRY(base::system::EventFd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  signal_fd_ = std::move(signal_fd);
  return tasks_.Go("signal watch", [this](std::stop_token stop) { watch(stop); });
}

void SignalWatch::Arm(std::stop_source run) {
  std::lock_guard lock(mu_);
  run_ = std::move(run);
}

void SignalWatch::Stop() {
  if (wake_fd_.Valid()) {
    const uint64_t one = 1;
    static_cast<void>(base::system::Write(wake_fd_.Get(), std::span(reinterpret_cast<const char*>(&one), sizeof one)));
  }
  tasks_.Stop();
  tasks_.Join();
  signal_fd_.Reset();
  wake_fd_.Reset();
}

void SignalWatch::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{signal_fd_.Get(), POLLIN, 0}, {wake_fd_.Get(), POLLIN, 0}};
    if (auto ready = base::system::Poll(fds, 2, -1); !ready) {
      if (ready.error().Errno() == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    auto n = base::system::Read(signal_fd_.Get(), std::span(reinterpret_cast<char*>(&info), sizeof info));
    if (!n || *n != sizeof info) continue;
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
