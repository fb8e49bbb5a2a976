#include "platform/linux/launch_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stop_token>

#include "base/fd.h"
#include "base/format.h"
#include "base/reaper.h"
#include "base/system.h"
#include "base/try.h"
#include "platform/linux/process_linux.h"
#include "term/term.h"

namespace platform {

base::Result<void> StartInBackground(const std::vector<std::string>& argv) {
  // The program may outlive the run (a browser stays open after the node
  // stops): the process's reaper waits for it, and never holds up the exit.
  // In a session of its own, the terminal's Ctrl+C and hang-up, meant for
  // this program, do not end it.
  StartOptions options;
  options.new_session = true;
  base::process::Reaper::Process().Adopt(TRY(StartProcess(argv, options)));
  return {};
}

namespace {

// Lines of one opener's output kept in the debug log; a browser that
// inherits the output may write much more, which is read and dropped.
constexpr int kMaxOpenerLines = 50;
constexpr size_t kMaxOpenerLine = 1024;

// One line of an opener's output for the debug log: the address may carry
// the page's token, so it never reaches the log.
std::string LogLine(std::string line, const std::string& url) {
  for (size_t at = line.find(url); !url.empty() && at != std::string::npos; at = line.find(url, at)) {
    line.replace(at, url.size(), "<address>");
  }
  if (line.size() > kMaxOpenerLine) line.resize(kMaxOpenerLine);
  return base::StripControl(line);
}

// Follows one started opener until it ends and its output is closed: the
// output goes to the debug log, and when the opener ends in failure (it
// found no browser, or the browser would not start) the user is told. The
// output may stay open after the opener ended, held by the browser it
// started; the opener is reaped as soon as it ends all the same, so it never
// lingers as a zombie for the browser's whole life.
void WatchOpener(std::stop_token stop, Child child, base::Fd out, const std::string& name, const std::string& url) {
  // Without a process descriptor (an old kernel) the opener is reaped once
  // its output is closed.
  base::Fd ended(static_cast<int>(syscall(SYS_pidfd_open, child.Pid(), 0)));
  // Wakes the wait below when the process ends; the opener, and the browser
  // that may hold its output, are then left to the system.
  auto wake = base::system::Pipe(O_CLOEXEC | O_NONBLOCK);
  if (!wake) {
    base::process::Reaper::Process().Adopt(std::move(child));
    return;
  }
  std::stop_callback on_stop(stop, [&] { static_cast<void>(base::system::WriteAll(wake->write.Get(), "x")); });
  Exit status;
  bool reaped = false;
  auto reap = [&] {
    status = child.Wait();
    reaped = true;
    ended.Reset();
  };
  std::string pending;
  int lines = 0;
  auto log = [&](std::string line) {
    if (lines++ < kMaxOpenerLines) term::Debugf("openurl: %s: %s", name, LogLine(std::move(line), url));
  };
  char buf[4096];
  while (out.Valid()) {
    pollfd p[3] = {{wake->read.Get(), POLLIN, 0}, {out.Get(), POLLIN, 0}, {ended.Get(), POLLIN, 0}};
    if (auto ready = base::system::Poll(p, ended.Valid() ? 3 : 2, -1); !ready) {
      if (ready.error().Errno() == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) return;
    if (ended.Valid() && p[2].revents != 0) reap();
    if (p[1].revents == 0) continue;
    auto n = base::system::Read(out.Get(), buf);
    if (!n || *n == 0) break;
    pending.append(buf, *n);
    for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      log(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (pending.size() > kMaxOpenerLine) {
      log(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) log(pending);
  out.Reset();
  if (!reaped) reap();
  if (status.Ok()) return;
  if (status.signal != 0) {
    term::Debugf("openurl: %s ended by signal %d", name, status.signal);
  } else if (status.exit_code >= 0) {
    term::Debugf("openurl: %s ended with exit code %d", name, status.exit_code);
  }
  term::Printf("웹 브라우저를 열지 못했습니다. 주소를 브라우저에 직접 입력하세요.");
}

// Starts one opener with its output on a pipe that WatchOpener reads, as a
// task of the process's reaper: the browser the opener starts may hold the
// output for its whole life, which must not hold up the exit. The opener
// and its browser get a session of their own: the terminal's Ctrl+C and
// hang-up end this program, not the browser it opened, and an opener ended
// by them would be told as a browser that failed to open.
base::Result<void> StartOpener(const std::vector<std::string>& argv, const std::string& url) {
  auto ends = TRY(base::system::Pipe(O_CLOEXEC));
  StartOptions options;
  options.output = StartOptions::Output::kDescriptor;
  options.output_fd = ends.write.Get();
  options.new_session = true;
  Child child = TRY(StartProcess(argv, options));
  ends.write.Reset();
  // Shared, as a task's function is copyable; only the task uses it.
  struct Opener {
    Child child;
    base::Fd out;
  };
  auto opener = std::make_shared<Opener>(Opener{std::move(child), std::move(ends.read)});
  auto watched = base::process::Reaper::Process().Go("openurl", [opener, name = argv[0], url](std::stop_token stop) {
    WatchOpener(stop, std::move(opener->child), std::move(opener->out), name, url);
  });
  // No task: the opener runs on unwatched, and its output closes with this
  // frame; the reaper still waits for it.
  if (!watched) base::process::Reaper::Process().Adopt(std::move(opener->child));
  return {};
}

}  // namespace

bool IsWebAddress(std::string_view url) {
  auto lower_prefix = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  if (!lower_prefix("http://") && !lower_prefix("https://")) return false;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool OpenURL(const std::string& url) {
  if (!IsWebAddress(url)) {
    term::Debugf("openurl: refused an address that is not http or https");
    return false;
  }
  const std::vector<std::vector<std::string>> openers = {
      {"xdg-open", url},
      {"gio", "open", url},
      {"sensible-browser", url},
  };
  for (const auto& argv : openers) {
    auto started = StartOpener(argv, url);
    if (started) return true;
    term::Debugf("openurl: %s skipped (%v)", argv[0], started.error());
  }
  term::Printf("웹 브라우저를 열지 못했습니다. 주소를 브라우저에 직접 입력하세요.");
  return false;
}

}  // namespace platform
