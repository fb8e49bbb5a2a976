#include "browser/page_opener_linux.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "base/fd.h"
#include "base/reaper.h"
#include "base/system.h"
#include "platform/linux/process_linux.h"
#include "term/term.h"

namespace browser {
namespace {

constexpr int kDefaultWidth = 1120;
constexpr int kDefaultHeight = 740;

constexpr const char* kBrowsers[] = {"google-chrome",    "google-chrome-stable", "chromium",
                                     "chromium-browser", "microsoft-edge",       "brave-browser"};

// How often the watch looks at the clock and the stop between the child's
// own wake-ups: the grace period runs on a clock that tests move by hand.
constexpr int kWatchSliceMs = 50;

// How a watched program fared within the grace period.
enum class Watched {
  kRunning,  // still running when the period ended
  kDone,     // ended with exit code 0
  kFailed,   // ended otherwise
  kStopped   // the stop came first
};

// Watches `child` until it ends, `until` comes on `clock`, or `stop`.
// `why` gets how a failed program ended, for the debug log.
Watched Watch(base::process::Child& child, base::Clock& clock, base::TimePoint until, std::stop_token stop,
              std::string& why) {
  // Readable once the process has ended, so that its end is seen at once;
  // without one (an old kernel) the watch looks every slice.
  const base::Fd ended(static_cast<int>(syscall(SYS_pidfd_open, child.Pid(), 0)));
  for (;;) {
    if (const auto exit = child.TryWait()) {
      if (exit->Ok()) return Watched::kDone;
      why =
          exit->signal != 0 ? "signal " + std::to_string(exit->signal) : "exit code " + std::to_string(exit->exit_code);
      return Watched::kFailed;
    }
    if (stop.stop_requested()) return Watched::kStopped;
    if (clock.Now() >= until) return Watched::kRunning;
    pollfd p{ended.Get(), POLLIN, 0};
    static_cast<void>(base::system::Poll(&p, ended.Valid() ? 1 : 0, kWatchSliceMs));
  }
}

}  // namespace

std::vector<std::string> PageWay::For(const std::string& address) const {
  std::vector<std::string> out = argv;
  if (address_at < out.size()) out[address_at] += address;
  return out;
}

std::vector<PageWay> PageWays(int width, int height, const std::string& data_dir) {
  if (width <= 0 || height <= 0) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  std::vector<PageWay> ways;
  for (const char* browser : kBrowsers) {
    if (!platform::LookPath(browser)) continue;
    PageWay way{.argv = {browser, "--app=", "--window-size=" + std::to_string(width) + "," + std::to_string(height)},
                .address_at = 1,
                .browser = true};
    if (!data_dir.empty()) {
      way.argv.push_back("--user-data-dir=" + data_dir);
      way.argv.push_back("--no-first-run");
      way.argv.push_back("--no-default-browser-check");
    }
    ways.push_back(std::move(way));
  }
  const PageWay openers[] = {
      {.argv = {"xdg-open", ""}, .address_at = 1},
      {.argv = {"gio", "open", ""}, .address_at = 2},
      {.argv = {"sensible-browser", ""}, .address_at = 1},
  };
  for (const PageWay& opener : openers) {
    if (platform::LookPath(opener.argv[0])) ways.push_back(opener);
  }
  return ways;
}

PageOpened OpenPage(const PageRequest& request, std::stop_token stop, base::Clock& clock, base::Duration grace) {
  PageOpened out;
  for (const PageWay& way : PageWays(request.width, request.height, request.data_dir)) {
    if (stop.stop_requested()) {
      out.how = PageOpened::How::kStopped;
      return out;
    }
    const std::string address = request.address ? request.address() : std::string();
    if (address.empty()) {
      out.how = PageOpened::How::kStopped;
      return out;
    }
    const std::string& name = way.argv[0];
    // A session of its own, so that it is not ended with this program's
    // terminal, and no standard streams, so that it never writes into the
    // console.
    platform::StartOptions options;
    options.new_session = true;
    options.output = platform::StartOptions::Output::kNull;
    // The period counts from before the start, so that it covers all of
    // the program's own start-up.
    const base::TimePoint until = clock.Now() + grace;
    auto child = platform::StartProcess(way.For(address), options);
    if (!child) {
      term::Debugf("window: %s did not start (%v)", name, child.error());
      continue;
    }
    std::string why;
    const Watched watched = Watch(*child, clock, until, stop, why);
    if (watched == Watched::kFailed) {
      term::Debugf("window: %s ended in failure (%s); trying the next way", name, why);
      continue;
    }
    out.how = watched == Watched::kStopped ? PageOpened::How::kStopped : PageOpened::How::kOpened;
    if (watched == Watched::kDone) return out;
    // A browser of a one-time run is ended with the run; any other program
    // may outlive it, and the process's reaper waits for it without ever
    // holding up the exit.
    if (request.keep && way.browser) {
      out.kept = std::move(*child);
    } else {
      base::process::Reaper::Process().Adopt(std::move(*child));
    }
    return out;
  }
  out.how = stop.stop_requested() ? PageOpened::How::kStopped : PageOpened::How::kFailed;
  return out;
}

}  // namespace browser
