#include "platform/linux/arrange_linux.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <regex>
#include <span>

#include "base/process.h"
#include "base/system.h"
#include "base/try.h"
#include "geom/rect.h"
#include "i18n/i18n.h"

namespace platform {
namespace {

namespace process = base::process;

// The most output of one xrandr run that is read; a listing of every mode of
// several monitors stays far below it.
constexpr size_t kMaxOutput = 1 << 20;
// The most of a failed run's output passed on to the user.
constexpr size_t kMaxShown = 4096;
// A run that takes longer is ended: an X server that stopped answering must
// not hold the node's task, which the node waits for when it stops.
constexpr std::chrono::seconds kQueryTimeout{10};
constexpr std::chrono::seconds kApplyTimeout{30};

// One active output: its name and its place in desktop coordinates.
struct Output {
  std::string name;
  geom::Rect rect;
};

// A decimal number that fits in 32 bits, or nothing.
std::optional<int32_t> decimal(const std::string& text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(v);
}

// The active outputs of an "xrandr --query" listing. A connected output
// without a mode has no size or position on its line and is left out.
std::vector<Output> parseOutputs(std::string_view text, geom::Point origin) {
  static const std::regex line_re(R"(^(\S+) connected (?:primary )?(\d+)x(\d+)\+(-?\d+)\+(-?\d+))");
  std::vector<Output> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string line(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::smatch m;
    if (!std::regex_search(line, m, line_re)) continue;
    auto w = decimal(m[2]), h = decimal(m[3]), x = decimal(m[4]), y = decimal(m[5]);
    if (!w || !h || !x || !y) continue;
    const int64_t dx = int64_t{*x} - origin.x, dy = int64_t{*y} - origin.y;
    if (dx < std::numeric_limits<int32_t>::min() || dx > std::numeric_limits<int32_t>::max() ||
        dy < std::numeric_limits<int32_t>::min() || dy > std::numeric_limits<int32_t>::max()) {
      continue;
    }
    out.push_back(Output{m[1], geom::Rect{static_cast<int32_t>(dx), static_cast<int32_t>(dy), *w, *h}});
  }
  return out;
}

base::Error changed() { return base::Error(std::string(i18n::T("모니터 구성이 바뀌었습니다. 다시 시도하세요"))); }

// Runs xrandr to its end with its standard output and error on one pipe:
// the exit and the combined text (cut at kMaxOutput; the rest is drained).
// Past kApplyTimeout it is killed and the run fails.
base::Result<std::pair<process::Exit, std::string>> runCombined(const std::vector<std::string>& argv) {
  auto ends = TRY(base::system::Pipe(O_CLOEXEC));
  process::StartOptions so;
  so.output = process::StartOptions::Output::kDescriptor;
  so.output_fd = ends.write.Get();
  process::Child child = TRY(process::Start(argv, so));
  ends.write.Reset();
  const auto deadline = std::chrono::steady_clock::now() + kApplyTimeout;
  std::string text;
  std::array<char, 4096> buf;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{ends.read.Get(), POLLIN, 0};
    auto ready = base::system::Poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready && *ready == 0) {
      child.Kill();
      (void)child.Wait();
      return base::Fail(base::Error(argv[0] + ": no answer in " + std::to_string(kApplyTimeout.count()) + " s"));
    }
    if (!ready && ready.error().Errno() == EINTR) continue;
    if (!ready) break;
    auto n = base::system::Read(ends.read.Get(), buf);
    if (!n || *n == 0) break;
    if (text.size() < kMaxOutput) text.append(buf.data(), std::min(*n, kMaxOutput - text.size()));
  }
  ends.read.Reset();
  return std::pair{child.Wait(), std::move(text)};
}

std::string exitText(int code, int signal) {
  return signal != 0 ? "signal " + std::to_string(signal) : "exit status " + std::to_string(code);
}

}  // namespace

bool CanArrangeMonitors(std::string_view backend) {
  return backend != "wayland" && process::LookPath("xrandr").has_value();
}

base::Result<void> ArrangeWithXrandr(const std::vector<geom::MonitorMove>& moves, const XrandrOptions& options) {
  auto real = [](const geom::MonitorMove& mv) { return mv.x != mv.from.x || mv.y != mv.from.y; };
  if (std::none_of(moves.begin(), moves.end(), real)) return {};
  process::RunOptions ro;
  ro.max_output = kMaxOutput;
  ro.timeout = kQueryTimeout;
  auto query = process::Run({options.program, "--query"}, ro);
  if (query && !query->Ok()) {
    const std::string how = query->timed_out ? "no answer in " + std::to_string(kQueryTimeout.count()) + " s"
                                             : exitText(query->exit_code, query->signal);
    query = base::Fail(base::Error(options.program + " --query: " + how));
  }
  if (!query) return base::Fail(i18n::Errf("모니터 정보를 읽지 못했습니다: %w", query.error()));

  const geom::Point origin = options.origin ? options.origin() : geom::Point{0, 0};
  std::vector<Output> outputs = parseOutputs(query->output, origin);

  // Where every output ends up, in desktop coordinates, and the order in
  // which the moved ones were asked for.
  std::vector<geom::Rect> after;
  for (const Output& o : outputs) after.push_back(o.rect);
  std::vector<size_t> moved;
  for (const geom::MonitorMove& mv : moves) {
    if (!real(mv)) continue;
    size_t at = outputs.size();
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (outputs[i].rect == mv.from && std::find(moved.begin(), moved.end(), i) == moved.end()) {
        at = i;
        break;
      }
    }
    if (at == outputs.size()) return base::Fail(changed());
    after[at].x = mv.x;
    after[at].y = mv.y;
    moved.push_back(at);
  }

  // Root coordinates cannot be negative: xrandr refuses such a position. The
  // whole arrangement is shifted instead, which keeps every monitor's place
  // beside the others.
  int64_t min_x = 0, min_y = 0;
  for (const geom::Rect& r : after) {
    min_x = std::min(min_x, int64_t{r.x} + origin.x);
    min_y = std::min(min_y, int64_t{r.y} + origin.y);
  }
  const int64_t shift_x = -min_x, shift_y = -min_y;
  std::vector<size_t> order = moved;
  if (shift_x != 0 || shift_y != 0) {
    for (size_t i = 0; i < outputs.size(); ++i) {
      if (std::find(moved.begin(), moved.end(), i) == moved.end()) order.push_back(i);
    }
  }
  std::vector<std::string> argv{options.program};
  for (size_t i : order) {
    const int64_t x = int64_t{after[i].x} + origin.x + shift_x;
    const int64_t y = int64_t{after[i].y} + origin.y + shift_y;
    if (x > std::numeric_limits<int32_t>::max() || y > std::numeric_limits<int32_t>::max()) {
      return base::Fail(changed());
    }
    argv.insert(argv.end(), {"--output", outputs[i].name, "--pos", std::to_string(x) + "x" + std::to_string(y)});
  }

  auto applied = runCombined(argv);
  if (!applied) return base::Fail(i18n::Errf("모니터 위치를 적용하지 못했습니다: %s", applied.error().Text()));
  auto& [exit, text] = *applied;
  if (!exit.Ok()) {
    if (text.size() > kMaxShown) text.resize(kMaxShown);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) text = options.program + ": " + exitText(exit.exit_code, exit.signal);
    return base::Fail(i18n::Errf("모니터 위치를 적용하지 못했습니다: %s", text));
  }
  return {};
}

base::Result<void> ArrangeMonitors(const std::vector<geom::MonitorMove>& moves, std::string_view backend,
                                   const XrandrOptions& options) {
  if (!CanArrangeMonitors(backend)) {
    return base::Fail(base::Error(std::string(i18n::T("이 컴퓨터에서는 모니터 위치를 바꿀 수 없습니다"))));
  }
  return ArrangeWithXrandr(moves, options);
}

}  // namespace platform
