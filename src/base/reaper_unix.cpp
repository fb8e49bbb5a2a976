#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>
#include <utility>

#include "base/reaper.h"
#include "base/system.h"

namespace base::process {
namespace {

// How often children are looked at when the system cannot tell that one has
// ended (no process descriptor on an old kernel, or no wake pipe).
constexpr int kLookEveryMs = 250;

// One adopted child and the descriptor that becomes readable when it ends.
struct Watched {
  Child child;
  Fd ended;
};

Fd ProcessDescriptor([[maybe_unused]] int pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  return Fd();
#endif
}

}  // namespace

Reaper::Reaper() {
  if (auto ends = system::Pipe(O_CLOEXEC | O_NONBLOCK)) {
    wake_read_ = std::move(ends->read);
    wake_write_ = std::move(ends->write);
  }
}

Reaper::~Reaper() { Stop(); }

Reaper& Reaper::Process() {
  // Never freed: threads that still run at exit may call it. A copy of this
  // process made by fork() has none of the threads to join, so only the
  // process that made the reaper stops it.
  static const pid_t owner = ::getpid();
  static Reaper* const reaper = [] {
    auto* r = new Reaper();
    std::atexit([] {
      if (::getpid() == owner) reaper->Stop();
    });
    return r;
  }();
  return *reaper;
}

void Reaper::Adopt(Child child) {
  if (child.Pid() <= 0) return;
  std::lock_guard lock(mu_);
  if (stopped_) return;
  adopted_.push_back(std::move(child));
  if (!started_) {
    // A failed start keeps the child for the next Adopt.
    started_ = tasks_.Go("reaper", [this](std::stop_token stop) { run(stop); }).has_value();
  }
  wake();
}

Result<void> Reaper::Go(std::string name, std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  if (stopped_) return Fail(Error("reaper is stopped: " + name));
  return tasks_.Go(std::move(name), std::move(fn));
}

void Reaper::Stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  tasks_.Stop();
  tasks_.Join();
}

size_t Reaper::Waiting() {
  std::lock_guard lock(mu_);
  return adopted_.size() + watched_;
}

void Reaper::wake() {
  if (!wake_write_.Valid()) return;
  const char byte = 1;
  // A full pipe already holds a wake-up.
  static_cast<void>(system::Write(wake_write_.Get(), std::span(&byte, 1)));
}

void Reaper::run(std::stop_token stop) {
  std::stop_callback wake_on_stop(stop, [this] { wake(); });
  std::vector<Watched> watched;
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    std::vector<Child> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(adopted_);
      watched_ += taken.size();
    }
    for (Child& child : taken) {
      Fd ended = ProcessDescriptor(child.Pid());
      watched.push_back(Watched{std::move(child), std::move(ended)});
    }
    const size_t before = watched.size();
    std::erase_if(watched, [](Watched& w) { return w.child.TryWait().has_value(); });
    if (watched.size() != before) {
      std::lock_guard lock(mu_);
      watched_ -= before - watched.size();
    }

    fds.clear();
    bool look_again = !wake_read_.Valid();
    if (wake_read_.Valid()) fds.push_back(pollfd{wake_read_.Get(), POLLIN, 0});
    for (const Watched& w : watched) {
      if (w.ended.Valid()) {
        fds.push_back(pollfd{w.ended.Get(), POLLIN, 0});
      } else {
        look_again = true;
      }
    }
    // EINTR and the rest only mean another round: the children are looked
    // at again either way.
    static_cast<void>(system::Poll(fds.data(), fds.size(), look_again ? kLookEveryMs : -1));
    if (!fds.empty() && fds[0].fd == wake_read_.Get() && fds[0].revents != 0) {
      char drain[64];
      while (system::Read(wake_read_.Get(), drain).value_or(0) == sizeof drain) {
      }
    }
  }
  // Children still running are left to the system.
}

}  // namespace base::process
