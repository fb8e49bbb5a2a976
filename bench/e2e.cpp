// End to end on two private Xvfb displays: node A on display A, node B on
// display B, linked over 127.0.0.1. After the pointer has crossed from A to
// B, XTest motion on display A is timed until display B's pointer has moved
// there (seen by polling XQueryPointer). Baseline in the same run: the same
// XTest motion on display A timed until display A's own pointer moved, with
// nothing in between.
//
// Then the sustained rate (moves mixed with clicks and key strokes at rising
// rates, counted on B with XInput 2 raw events; CPU time of both nodes per
// 1,000 events), the first crossing from home after a quiet gap (split into
// stages, beside the same push on one display after the same gap), and the
// idle cost of the linked pair over a quiet period (CPU and resident memory
// from /proc).
//
//   kp_bench_e2e [--quick] [--samples N] [--rate-ms MS] [--idle-seconds S] [--node PATH]
//
// --node is the node program (default: kp_bench_x11node beside this one).
// Figures go to standard output; nothing is asserted. Everything it starts
// (two Xvfb servers, two nodes) is stopped on the way out; every loop is
// bounded in count and time.
#include <signal.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "procstat.h"
#include "stats.h"
#include "xdisplay.h"

namespace {

using namespace std::chrono_literals;
using bench::NowNs;

constexpr int kSweepLo = 200, kSweepHi = 1700;
constexpr unsigned kKeycodeA = 38;  // "a" on the default Xvfb keymap

struct Planned {
  int32_t x, y;
  int dx, dy;
  int dir;
  int64_t sent = 0;
};

// Sweeps from (x0, y0): one pixel a step between kSweepLo and kSweepHi, each
// new sweep one row lower, so every step has a place of its own.
std::vector<Planned> Plan(int n, int32_t x0, int32_t y0) {
  std::vector<Planned> v;
  v.reserve(static_cast<size_t>(n));
  int x = std::clamp(x0, kSweepLo, kSweepHi), y = y0, dir = +1;
  for (int i = 0; i < n; ++i) {
    int dy = 0;
    if ((dir > 0 && x >= kSweepHi) || (dir < 0 && x <= kSweepLo)) {
      dir = -dir;
      dy = 1;
    }
    x += dir;
    y += dy;
    v.push_back(Planned{x, y, dir, dy, dir});
  }
  return v;
}

// How long each sustained rate runs; 0 for the default (1 s, 0.3 s quick).
int g_rate_ms = 0;

// How the watched displays are observed.
bench::PointerPoller::Mode g_watch = bench::PointerPoller::Mode::kEvents;

// Steps sent in the first part of a sweep: the servers and threads that were
// idle wake up and spread over the CPUs there, which shows as stalls even on
// one display with nothing in between. Figures are given for the whole sweep
// and for the steps after it.
constexpr int64_t kLeadInNs = 100'000'000;

// One latency sample: when its step was sent (nanoseconds into the sweep) and
// how long it took.
struct Timed {
  int64_t at;
  int64_t ns;
};

// The latencies of the samples sent at or after `from` ns into the sweep.
std::vector<int64_t> From(const std::vector<Timed>& v, int64_t from = 0) {
  std::vector<int64_t> out;
  out.reserve(v.size());
  for (const Timed& t : v) {
    if (t.at >= from) out.push_back(t.ns);
  }
  return out;
}

// Runs of samples over 1 ms: when each began (ms into the sweep), its worst
// delay and how many steps it held, to tell stalls at the start of a burst
// from random ones.
std::string Stalls(const std::vector<Timed>& v) {
  std::string out;
  int shown = 0;
  for (size_t i = 0; i < v.size() && shown < 24;) {
    if (v[i].ns < 1'000'000) {
      ++i;
      continue;
    }
    size_t k = i;
    int64_t worst = 0;
    while (k < v.size() && v[k].ns >= 1'000'000) worst = std::max(worst, v[k++].ns);
    char buf[80];
    std::snprintf(buf, sizeof buf, " %.0f (%.1f, %zu)", static_cast<double>(v[i].at) / 1e6,
                  static_cast<double>(worst) / 1e6, k - i);
    out += buf;
    ++shown;
    i = k;
  }
  return out;
}

// The first seen position at or past each step (the writer may skip
// intermediate positions), minus the step's send time.

std::vector<Timed> Match(const std::vector<Planned>& plan, const bench::PointerPoller& poll, size_t from,
                         size_t* lost) {
  std::vector<Timed> out;
  out.reserve(plan.size());
  size_t j = from;
  const size_t end = poll.Count();
  for (const Planned& p : plan) {
    auto reached = [&](const bench::PointerPoller::Seen& s) {
      return s.y > p.y || (s.y == p.y && (s.x - p.x) * p.dir >= 0);
    };
    while (j < end && (poll.At(j).t < p.sent || !reached(poll.At(j)))) ++j;
    if (j == end) {
      ++*lost;
      continue;
    }
    out.push_back(Timed{p.sent - plan.front().sent, poll.At(j).t - p.sent});
  }
  return out;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// Drives the plan as relative XTest motion on `drive` at `rate_hz` and times
// each step on `watch`.
// Processes whose CPU use is shown for each sweep (label, pid).
std::vector<std::pair<std::string, pid_t>> g_watched;
std::string g_during;  // the last sweep's figures

std::vector<Timed> Sweep(bench::XConn& drive, const bench::PointerPoller& watch, int rate_hz, int n, size_t* lost,
                         std::vector<Planned>* plan_out = nullptr) {
  const auto start = watch.Last();
  auto plan = Plan(n, start.x, start.y);
  // Onto the sweep's first column.
  const int32_t first_x = std::clamp(start.x, kSweepLo, kSweepHi);
  if (first_x != start.x) {
    drive.MoveBy(first_x - start.x, 0);
    WaitFor([&] { return watch.Last().x == first_x; }, 2s);
  }
  std::this_thread::sleep_for(20ms);
  const size_t from = watch.Count();
  const int64_t period = 1'000'000'000 / rate_hz;
  std::vector<int64_t> cpu0;
  for (const auto& w : g_watched) cpu0.push_back(bench::ProcessCpuNs(w.second));
  const uint64_t polls0 = watch.Polls();
  const int64_t t0 = NowNs();
  int64_t next = t0;
  for (auto& p : plan) {
    bench::WaitUntil(next);
    next += period;
    p.sent = NowNs();
    drive.MoveBy(p.dx, p.dy);
  }
  {
    const double secs = static_cast<double>(NowNs() - t0) / 1e9;
    char buf[128];
    g_during = "    while driving:";
    for (size_t i = 0; i < g_watched.size(); ++i) {
      const double pct = static_cast<double>(bench::ProcessCpuNs(g_watched[i].second) - cpu0[i]) / 1e9 / secs * 100;
      std::snprintf(buf, sizeof buf, " %s %.0f%%,", g_watched[i].first.c_str(), pct);
      g_during += buf;
    }
    std::snprintf(buf, sizeof buf,
                  g_watch == bench::PointerPoller::Mode::kPoll ? " %.0fk pointer polls/s" : " %.1fk motion events/s",
                  static_cast<double>(watch.Polls() - polls0) / secs / 1000);
    g_during += buf;
  }
  const auto& last = plan.back();
  WaitFor([&] { return watch.Last().x == last.x && watch.Last().y == last.y; }, 3s);
  if (plan_out != nullptr) *plan_out = plan;
  return Match(plan, watch, from, lost);
}

double LoadAverage() {
  double l[3] = {0, 0, 0};
  return getloadavg(l, 3) > 0 ? l[0] : -1;
}

std::optional<bench::Child> StartNode(const std::string& program, const std::string& display, const std::string& dir,
                                      const std::string& name, const std::string& id,
                                      const std::vector<std::string>& extra, bool allow_xtest) {
  std::vector<std::string> argv = {program, "--dir", dir, "--name", name, "--id", id, "--max-seconds", "900"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::map<std::string, std::string> env = {{"DISPLAY", display}, {"KESTRELPASS_BACKEND", "x11"}};
  // The capture ignores XTest input unless told otherwise; the harness's
  // input on display A is XTest.
  if (allow_xtest) env.emplace("KESTRELPASS_X11_ALLOW_XTEST", "1");
  return bench::Child::Spawn(argv, env, /*capture_stdout=*/true);
}

struct Rec {
  int64_t t;
  int32_t x, y;
};

std::vector<Rec> ReadTrace(const std::string& path) {
  std::vector<Rec> out;
  std::ifstream f(path);
  long long t = 0;
  int x = 0, y = 0;
  while (f >> t >> x >> y) out.push_back(Rec{t, x, y});
  return out;
}

// Asks a node to write its stage times; false when it did not answer.
bool Dump(bench::Child& node, const std::string& prefix) {
  if (!node.WriteLine("dump " + prefix)) return false;
  for (int i = 0; i < 5; ++i) {
    auto line = node.ReadLine(2000);
    if (line && *line == "dumped") return true;
  }
  return false;
}

// Where the time of each step went: until A's capture loop reported it (one
// report per XTest motion, in order), and until B's injector had handed the
// move to B's server (the first move at or past the step's place); and what
// the two nodes added, from A's report of a step until B's injection of it.
void StageRows(const std::vector<Planned>& plan, const std::vector<Rec>& cap, const std::vector<Rec>& inj,
               const std::vector<Timed>& total) {
  std::vector<Timed> s_cap, s_inj, s_node;
  size_t ci = 0;
  while (ci < cap.size() && cap[ci].t < plan.front().sent) ++ci;
  size_t j = 0;
  for (const Planned& p : plan) {
    const int64_t at = p.sent - plan.front().sent;
    const Rec* c = ci < cap.size() ? &cap[ci++] : nullptr;
    if (c != nullptr) s_cap.push_back(Timed{at, c->t - p.sent});
    auto reached = [&](const Rec& m) { return m.y > p.y || (m.y == p.y && (m.x - p.x) * p.dir >= 0); };
    while (j < inj.size() && (inj[j].t < p.sent || !reached(inj[j]))) ++j;
    if (j < inj.size()) {
      s_inj.push_back(Timed{at, inj[j].t - p.sent});
      if (c != nullptr && inj[j].t >= c->t) s_node.push_back(Timed{at, inj[j].t - c->t});
    }
  }
  std::printf("%s\n", bench::Row("  stage: XTest -> A's capture reports", bench::Summarize(From(s_cap))).c_str());
  std::printf("%s\n", bench::Row("  stage: XTest -> B's injector done", bench::Summarize(From(s_inj))).c_str());
  std::printf("%s\n", bench::Row("  stage: XTest -> B's pointer seen", bench::Summarize(From(total))).c_str());
  std::printf("%s\n", bench::Row("  nodes: A's report -> B's injection", bench::Summarize(From(s_node))).c_str());
  std::printf("%s\n", bench::Row("  nodes, after the first 100 ms", bench::Summarize(From(s_node, kLeadInNs))).c_str());
  if (s_cap.size() != plan.size())
    std::printf("    A's capture made %zu reports for %zu motions\n", s_cap.size(), plan.size());
  if (auto st = Stalls(s_cap); !st.empty()) {
    std::printf("    capture stalls over 1 ms, at ms into the sweep (worst ms, steps):%s\n", st.c_str());
  }
  if (auto st = Stalls(s_node); !st.empty()) {
    std::printf("    nodes' stalls over 1 ms, at ms into the sweep (worst ms, steps):%s\n", st.c_str());
  }
}

// Pushes A's pointer over each edge in turn until B's pointer jumps to the
// facing edge of B. Answers the side name, or empty.
std::string Cross(bench::XConn& a, const bench::PointerPoller& pb) {
  struct Edge {
    const char* name;
    int x, y, dx, dy;
  };
  const Edge edges[] = {
      {"left", 3, 540, -10, 0}, {"right", 1916, 540, 10, 0}, {"top", 960, 3, 0, -10}, {"bottom", 960, 1076, 0, 10}};
  for (const Edge& e : edges) {
    const auto before = pb.Last();
    a.MoveTo(e.x, e.y);
    std::this_thread::sleep_for(30ms);
    for (int i = 0; i < 40; ++i) {
      a.MoveBy(e.dx, e.dy);
      std::this_thread::sleep_for(25ms);
      const auto now = pb.Last();
      if (now.x != before.x || now.y != before.y) return e.name;
    }
  }
  return {};
}

// The push that crosses over A's `side` edge: where A's pointer waits, a few
// pixels short of the edge, and the step that reaches it.
struct Push {
  int x, y, dx, dy;
};
Push PushAt(const std::string& side) {
  if (side == "left") return {3, 540, -10, 0};
  if (side == "right") return {1916, 540, 10, 0};
  if (side == "top") return {960, 3, 0, -10};
  return {960, 1076, 0, 10};
}

// Brings control home from B over the side B faces: relative moves through
// A's parked pointer, away from the edge A crossed.
void BringHome(bench::XConn& a, const std::string& side) {
  const Push p = PushAt(side);
  for (int i = 0; i < 20; ++i) {
    a.MoveBy(p.dx == 0 ? 0 : -p.dx * 30, p.dy == 0 ? 0 : -p.dy * 30);
    std::this_thread::sleep_for(30ms);
  }
}

// Crossings from home after a quiet gap, control on B at the start and at
// the end: each brings control home, waits, puts A's pointer short of the
// edge and times one push from its XTest request until B's pointer moved.
std::vector<int64_t> Crossings(bench::XConn& a, bench::XConn& b, const bench::PointerPoller& pb,
                               const std::string& side, int n, int* missed, std::vector<int64_t>* pushed) {
  std::vector<int64_t> out;
  const Push p = PushAt(side);
  for (int i = 0; i < n; ++i) {
    BringHome(a, side);
    // B's pointer stays where control left it, which is where it would enter
    // again: it waits in the middle, so that the entry moves it.
    b.MoveTo(960, 540);
    a.MoveTo(p.x, p.y);
    std::this_thread::sleep_for(500ms);  // quiet: the threads on both sides sleep, caches go cold
    const size_t before = pb.Count();
    const int64_t t0 = NowNs();
    a.MoveBy(p.dx, p.dy);
    if (!WaitFor([&] { return pb.Count() > before; }, 2s)) {
      ++*missed;
      continue;
    }
    out.push_back(pb.At(before).t - t0);
    pushed->push_back(t0);
    std::this_thread::sleep_for(400ms);  // past the entry grace
  }
  return out;
}

// Where the time of each crossing went: until A's capture loop reported the
// push, until B's injector had handed the entering position to B's server,
// and from there until B's pointer was seen to move. `pushed` holds the send
// time of each timed push, `total` its whole time.
void CrossingRows(const std::vector<int64_t>& pushed, const std::vector<int64_t>& total, const std::vector<Rec>& cap,
                  const std::vector<Rec>& inj) {
  std::vector<int64_t> s_cap, s_node, s_inj, s_seen;
  for (size_t i = 0; i < pushed.size() && i < total.size(); ++i) {
    const int64_t t0 = pushed[i];
    auto c = std::find_if(cap.begin(), cap.end(), [&](const Rec& r) { return r.t >= t0; });
    auto j = std::find_if(inj.begin(), inj.end(), [&](const Rec& r) { return r.t >= t0; });
    if (c != cap.end()) s_cap.push_back(c->t - t0);
    if (j == inj.end()) continue;
    s_inj.push_back(j->t - t0);
    if (c != cap.end() && j->t >= c->t) s_node.push_back(j->t - c->t);
    if (t0 + total[i] >= j->t) s_seen.push_back(t0 + total[i] - j->t);
  }
  std::printf("%s\n", bench::Row("  stage: XTest -> A's capture reports", bench::Summarize(s_cap)).c_str());
  std::printf("%s\n", bench::Row("  stage: XTest -> B's injector done", bench::Summarize(s_inj)).c_str());
  std::printf("%s\n", bench::Row("  nodes: A's report -> B's injection", bench::Summarize(s_node)).c_str());
  std::printf("%s\n", bench::Row("  B's injection -> B's pointer seen", bench::Summarize(s_seen)).c_str());
}

// The crossing's baseline: the same push on one display after the same quiet
// gap, timed until that display's own pointer moved.
std::vector<int64_t> QuietPushes(bench::XConn& a, const bench::PointerPoller& pa, int n) {
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) {
    a.MoveTo(960, 540);
    WaitFor([&] { return pa.Last().x == 960 && pa.Last().y == 540; }, 2s);
    std::this_thread::sleep_for(500ms);
    const size_t before = pa.Count();
    const int64_t t0 = NowNs();
    a.MoveBy(-10, 0);
    if (WaitFor([&] { return pa.Count() > before; }, 2s)) out.push_back(pa.At(before).t - t0);
  }
  return out;
}

// Moves B's pointer (through A) by (dx, dy) in steps A's parked pointer can
// take without reaching A's own screen edge.
void MoveThrough(bench::XConn& a, int dx, int dy) {
  while (dx != 0 || dy != 0) {
    const int sx = std::clamp(dx, -300, 300), sy = std::clamp(dy, -300, 300);
    a.MoveBy(sx, sy);
    dx -= sx;
    dy -= sy;
    std::this_thread::sleep_for(15ms);
  }
}

struct RateRow {
  int rate;
  double achieved;
  uint64_t clicks_sent, clicks_got, keys_sent, keys_got;
  bool linked;
  double cpu_a, cpu_b;    // µs per 1000 events
  double wakes_b;         // thread wake-ups of node B per 1000 events
  std::string threads_b;  // the same per thread of node B, busiest first
};

// Involuntary context switches of one thread: runs counted by schedstat
// that were not wake-ups but preemptions.
int64_t Preempted(pid_t pid, int tid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  std::string line;
  const std::string key = "nonvoluntary_ctxt_switches:";
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

// Wake-ups (scheduler runs) of all of a process's threads.
int64_t Runs(pid_t pid) {
  int64_t n = 0;
  for (const auto& [tid, st] : bench::ThreadStats(pid)) n += st.runs;
  return n;
}

RateRow Sustained(bench::XConn& a, const bench::PointerPoller& pb, const bench::RawCounter& rb, pid_t pa, pid_t pbid,
                  int rate, int ms) {
  RateRow r{};
  r.rate = rate;
  const uint64_t b0 = rb.Buttons(), k0 = rb.Keys();
  const int64_t ca0 = bench::ProcessCpuNs(pa), cb0 = bench::ProcessCpuNs(pbid);
  const int64_t wb0 = Runs(pbid);
  const auto tb0 = bench::ThreadStats(pbid);
  std::map<int, int64_t> pre0;
  for (const auto& [tid, st] : tb0) pre0[tid] = Preempted(pbid, tid);
  const int64_t n = int64_t{rate} * ms / 1000, period = 1'000'000'000 / rate;
  bool bd = false, kd = false;
  int dir = 1;
  const int64_t start = NowNs();
  int64_t next = start;
  const int64_t per_wake = bench::PerWake(rate);
  for (int64_t i = 0; i < n; ++i) {
    if (i % per_wake == 0) bench::WaitUntil(next);
    next += period;
    if (i % 20 == 9) {
      bd = !bd;
      a.Button(1, bd);
      ++r.clicks_sent;
    } else if (i % 20 == 19) {
      kd = !kd;
      a.Key(kKeycodeA, kd);
      ++r.keys_sent;
    } else {
      a.MoveBy(dir, 0);
      dir = -dir;
    }
  }
  r.achieved = static_cast<double>(n) * 1e9 / static_cast<double>(NowNs() - start);
  if (bd) {
    a.Button(1, false);
    ++r.clicks_sent;
  }
  if (kd) {
    a.Key(kKeycodeA, false);
    ++r.keys_sent;
  }
  WaitFor([&] { return rb.Buttons() - b0 >= r.clicks_sent && rb.Keys() - k0 >= r.keys_sent; }, 3s);
  r.clicks_got = rb.Buttons() - b0;
  r.keys_got = rb.Keys() - k0;
  r.cpu_a = static_cast<double>(bench::ProcessCpuNs(pa) - ca0) / 1000.0 / (static_cast<double>(n) / 1000.0);
  r.cpu_b = static_cast<double>(bench::ProcessCpuNs(pbid) - cb0) / 1000.0 / (static_cast<double>(n) / 1000.0);
  r.wakes_b = static_cast<double>(Runs(pbid) - wb0) / (static_cast<double>(n) / 1000.0);
  {
    // Runs (wake-ups and returns after a preemption) and CPU per 1,000
    // events of each of B's threads.
    struct Row {
      std::string name;
      int64_t runs, cpu_ns, preempted;
    };
    std::vector<Row> rows;
    for (const auto& [tid, now] : bench::ThreadStats(pbid)) {
      auto it = tb0.find(tid);
      const bool old = it != tb0.end();
      rows.push_back(Row{now.name + "/" + std::to_string(tid), now.runs - (old ? it->second.runs : 0),
                         now.cpu_ns - (old ? it->second.cpu_ns : 0), Preempted(pbid, tid) - (old ? pre0[tid] : 0)});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.runs > y.runs; });
    const double per = static_cast<double>(n) / 1000.0;
    char buf[128];
    for (size_t i = 0; i < rows.size() && i < 4; ++i) {
      if (rows[i].runs == 0) break;
      std::snprintf(buf, sizeof buf, " [%s: %.0f runs, %.0f of them preempted, %.1f ms]", rows[i].name.c_str(),
                    static_cast<double>(rows[i].runs) / per, static_cast<double>(rows[i].preempted) / per,
                    static_cast<double>(rows[i].cpu_ns) / 1e6 / per);
      r.threads_b += buf;
    }
  }
  // Still linked and still controlling: a probe move reaches B.
  const auto before = pb.Last();
  a.MoveBy(-5, 0);
  r.linked = WaitFor(
      [&] {
        const auto now = pb.Last();
        return now.x != before.x || now.y != before.y;
      },
      1s);
  a.MoveBy(5, 0);
  return r;
}

int Run(int samples, int idle_seconds, bool quick, const std::string& node_program, bench::PointerPoller::Mode watch) {
  g_watch = watch;
  std::printf("kp_bench_e2e: %d CPUs, load average %.2f at start\n", get_nprocs(), LoadAverage());
  auto xa = bench::Xvfb::Start(), xb = bench::Xvfb::Start();
  if (!xa || !xb) {
    std::printf("cannot start Xvfb\n");
    return 1;
  }
  std::printf("displays: A %s, B %s (1920x1080)\n", xa->Name().c_str(), xb->Name().c_str());
  auto drive = bench::XConn::Open(xa->Name());
  auto poll_a = bench::PointerPoller::Start(xa->Name(), watch);
  auto poll_b = bench::PointerPoller::Start(xb->Name(), watch);
  if (!drive || !poll_a || !poll_b) {
    std::printf("cannot open the displays\n");
    return 1;
  }
  const int rates[] = {1000, 8000};

  // Baseline: XTest motion on A, seen on A.
  std::vector<std::vector<Timed>> base;
  std::vector<std::string> base_during;
  g_watched = {{"Xvfb A", xa->Pid()}};
  drive->MoveTo(kSweepLo, 100);
  WaitFor([&] { return poll_a->Last().x == kSweepLo; }, 2s);
  for (int rate : rates) {
    size_t lost = 0;
    base.push_back(Sweep(*drive, *poll_a, rate, samples, &lost));
    base_during.push_back(g_during);
    if (lost) std::printf("baseline @%d Hz: %zu moves not seen\n", rate, lost);
  }
  const std::vector<int64_t> quiet_base = QuietPushes(*drive, *poll_a, quick ? 5 : 30);

  // The nodes.
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "kp-e2e-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{dir};

  auto nb = StartNode(node_program, xb->Name(), (dir / "b").string(), "E2E-B", "bbbbbbbbbbbbbbbb", {}, false);
  if (!nb) {
    std::printf("cannot start node B (%s)\n", node_program.c_str());
    return 1;
  }
  auto port_line = nb->ReadLine(15000);
  if (!port_line || port_line->rfind("port ", 0) != 0) {
    std::printf("node B did not start listening\n");
    return 1;
  }
  const std::string port = port_line->substr(5);
  auto na = StartNode(node_program, xa->Name(), (dir / "a").string(), "E2E-A", "aaaaaaaaaaaaaaaa",
                      {"--dial", "127.0.0.1:" + port, "--peer-id", "bbbbbbbbbbbbbbbb", "--peer-name", "E2E-B"}, true);
  if (!na) {
    std::printf("cannot start node A\n");
    return 1;
  }
  bool linked = false;
  for (int i = 0; i < 10 && !linked; ++i) {
    auto line = na->ReadLine(1500);
    linked = line && *line == "linked";
  }
  if (!linked) {
    std::printf("the nodes did not link within 15 s\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);  // sides agreed, monitor lists exchanged

  const std::string side = Cross(*drive, *poll_b);
  if (side.empty()) {
    std::printf("the pointer did not cross from A to B over any edge\n");
    return 1;
  }
  std::this_thread::sleep_for(400ms);  // past the entry grace
  {
    const auto at = poll_b->Last();
    MoveThrough(*drive, (kSweepLo + 100) - at.x, 100 - at.y);
    WaitFor([&] { return poll_b->Last().x == kSweepLo + 100; }, 2s);
  }
  std::printf("crossed over A's %s edge; B's pointer now at %d,%d\n\n", side.c_str(), poll_b->Last().x,
              poll_b->Last().y);

  g_watched = {{"Xvfb A", xa->Pid()}, {"node A", na->Pid()}, {"node B", nb->Pid()}, {"Xvfb B", xb->Pid()}};
  // Only B is watched from here on: a second poller would load display A's
  // server while the capture reads it.
  poll_a.reset();
  std::printf(
      "XTest motion on A until B's pointer moved (%s on the watched display)\n",
      watch == bench::PointerPoller::Mode::kPoll ? "XQueryPointer polling" : "core motion events of the root window");
  std::printf("%s\n", bench::Header().c_str());
  for (size_t i = 0; i < std::size(rates); ++i) {
    char label[96];
    std::snprintf(label, sizeof label, "baseline: one display @%d Hz", rates[i]);
    const auto b_all = bench::Summarize(From(base[i])), b_warm = bench::Summarize(From(base[i], kLeadInNs));
    std::printf("%s\n", bench::Row(label, b_all).c_str());
    std::printf("%s\n", bench::Row("  after the first 100 ms", b_warm).c_str());
    std::printf("%s\n", base_during[i].c_str());
    size_t lost = 0;
    const std::string prefix = (dir / ("stage-" + std::to_string(rates[i]))).string();
    const bool traced = Dump(*na, prefix + "-pre") && Dump(*nb, prefix + "-pre");  // starts both traces afresh
    std::vector<Planned> plan;
    const auto s = Sweep(*drive, *poll_b, rates[i], samples, &lost, &plan);
    std::snprintf(label, sizeof label, "A -> B @%d Hz, idle link", rates[i]);
    std::printf("%s\n", bench::Row(label, bench::Summarize(From(s)), &b_all).c_str());
    std::printf("%s\n", bench::Row("  after the first 100 ms", bench::Summarize(From(s, kLeadInNs)), &b_warm).c_str());
    std::printf("%s\n", g_during.c_str());
    if (lost) std::printf("    %zu of %d moves never reached B\n", lost, samples);
    if (traced && Dump(*na, prefix + "-a") && Dump(*nb, prefix + "-b")) {
      StageRows(plan, ReadTrace(prefix + "-a.capture"), ReadTrace(prefix + "-b.inject"), s);
    }
  }
  std::printf(
      "(bulk transfer and clipboard push sharing the link: see kp_bench_link; the X11 clipboard is not\n"
      " driven here)\n");

  // Sustained rate.
  auto raw_b = bench::RawCounter::Start(xb->Name(), kKeycodeA);
  if (!raw_b) {
    std::printf("cannot watch raw events on B\n");
    return 1;
  }
  const int rate_ms = g_rate_ms > 0 ? g_rate_ms : quick ? 300 : 1000;
  std::printf("\nSustained input rate on A (1 in 10 events a click or key half), %d ms per rate\n", rate_ms);
  std::printf("%9s %10s %15s %15s %7s %13s %13s %13s\n", "rate/s", "achieved", "clicks got/sent", "keys got/sent",
              "linked", "CPU A µs/1k", "CPU B µs/1k", "B wakes/1k");
  for (int rate : {1000, 2000, 4000, 8000, 16000, 32000, 64000}) {
    if (quick && rate > 8000) break;
    RateRow r = Sustained(*drive, *poll_b, *raw_b, na->Pid(), nb->Pid(), rate, rate_ms);
    std::printf("%9d %10.0f %7" PRIu64 "/%-7" PRIu64 " %7" PRIu64 "/%-7" PRIu64 " %7s %13.1f %13.1f %13.0f\n", r.rate,
                r.achieved, r.clicks_got, r.clicks_sent, r.keys_got, r.keys_sent, r.linked ? "yes" : "NO", r.cpu_a,
                r.cpu_b, r.wakes_b);
    std::printf("    node B per 1k events:%s\n", r.threads_b.c_str());
    if (!r.linked || r.clicks_got != r.clicks_sent || r.keys_got != r.keys_sent) {
      std::printf("    lost input or control at %d events/s: stopping here\n", rate);
      break;
    }
  }

  // Crossings from home, each after a quiet gap.
  {
    int missed = 0;
    auto drive_b = bench::XConn::Open(xb->Name());
    std::vector<int64_t> cross;
    std::vector<int64_t> pushed;
    const std::string prefix = (dir / "stage-cross").string();
    const bool traced = Dump(*na, prefix + "-pre") && Dump(*nb, prefix + "-pre");
    if (drive_b) cross = Crossings(*drive, *drive_b, *poll_b, side, quick ? 5 : 30, &missed, &pushed);
    std::printf("\nCrossing from home after 500 ms quiet: one push at A's %s edge until B's pointer moved\n",
                side.c_str());
    std::printf("%s\n", bench::Header().c_str());
    const auto quiet = bench::Summarize(quiet_base);
    std::printf("%s\n", bench::Row("baseline: one display, after 500 ms quiet", quiet).c_str());
    std::printf("%s\n", bench::Row("first event of a crossing", bench::Summarize(cross), &quiet).c_str());
    if (missed) std::printf("    %d pushes did not cross\n", missed);
    if (traced && Dump(*na, prefix + "-a") && Dump(*nb, prefix + "-b")) {
      CrossingRows(pushed, cross, ReadTrace(prefix + "-a.capture"), ReadTrace(prefix + "-b.inject"));
    }
  }

  // Control home over the side B faces, then the quiet period. Polled: A's
  // pointer is grabbed until control comes home.
  poll_a = bench::PointerPoller::Start(xa->Name(), bench::PointerPoller::Mode::kPoll);
  if (poll_a) {
    const auto before_a = poll_a->Last();
    int dx = 0, dy = 0;
    if (side == "left") dx = 300;
    if (side == "right") dx = -300;
    if (side == "top") dy = 300;
    if (side == "bottom") dy = -300;
    for (int i = 0; i < 20; ++i) {
      drive->MoveBy(dx, dy);
      std::this_thread::sleep_for(30ms);
    }
    const auto after_a = poll_a->Last();
    std::printf("\ncontrol %s\n",
                after_a.x != before_a.x || after_a.y != before_a.y ? "came home" : "did not come home");
  }
  poll_a.reset();  // the pollers would otherwise load the servers during the quiet period
  poll_b.reset();
  raw_b.reset();
  const auto threads_a0 = bench::ThreadStats(na->Pid()), threads_b0 = bench::ThreadStats(nb->Pid());
  const int64_t a0 = bench::ProcessCpuNs(na->Pid()), b0 = bench::ProcessCpuNs(nb->Pid());
  const int64_t xa0 = bench::ProcessCpuNs(xa->Pid()), xb0 = bench::ProcessCpuNs(xb->Pid());
  const int64_t t0 = NowNs();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double secs = static_cast<double>(NowNs() - t0) / 1e9;
  auto pct = [&](int64_t now, int64_t then) { return static_cast<double>(now - then) / 1e9 / secs * 100.0; };
  std::printf("Idle, linked, control home, %.0f s:\n", secs);
  std::printf("  node A: CPU %.3f %%  (%.1f ms)  RSS %" PRId64 " KiB, peak %" PRId64 " KiB\n",
              pct(bench::ProcessCpuNs(na->Pid()), a0), static_cast<double>(bench::ProcessCpuNs(na->Pid()) - a0) / 1e6,
              bench::RssKiB(na->Pid()), bench::PeakRssKiB(na->Pid()));
  std::printf("  node B: CPU %.3f %%  (%.1f ms)  RSS %" PRId64 " KiB, peak %" PRId64 " KiB\n",
              pct(bench::ProcessCpuNs(nb->Pid()), b0), static_cast<double>(bench::ProcessCpuNs(nb->Pid()) - b0) / 1e6,
              bench::RssKiB(nb->Pid()), bench::PeakRssKiB(nb->Pid()));
  std::printf("  (for scale, the idle Xvfb servers: A %.3f %%, B %.3f %%)\n", pct(bench::ProcessCpuNs(xa->Pid()), xa0),
              pct(bench::ProcessCpuNs(xb->Pid()), xb0));
  // Which threads woke during the quiet period, and how often.
  auto busiest = [&](const char* who, pid_t pid, const std::map<int, bench::ThreadStat>& before) {
    struct Row {
      std::string name;
      int tid;
      double cpu_ms, wakes_per_s;
    };
    std::vector<Row> rows;
    for (const auto& [tid, now] : bench::ThreadStats(pid)) {
      auto it = before.find(tid);
      const int64_t cpu = now.cpu_ns - (it == before.end() ? 0 : it->second.cpu_ns);
      const int64_t runs = now.runs - (it == before.end() ? 0 : it->second.runs);
      if (runs > 0)
        rows.push_back(Row{now.name, tid, static_cast<double>(cpu) / 1e6, static_cast<double>(runs) / secs});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) { return x.wakes_per_s > y.wakes_per_s; });
    double total = 0;
    for (const auto& r : rows) total += r.wakes_per_s;
    std::printf("  node %s: %zu threads woke, %.1f wake-ups/s in all; busiest:", who, rows.size(), total);
    for (size_t i = 0; i < rows.size() && i < 4; ++i) {
      std::printf(" [%s/%d: %.1f/s, %.2f ms]", rows[i].name.c_str(), rows[i].tid, rows[i].wakes_per_s, rows[i].cpu_ms);
    }
    std::printf("\n");
  };
  busiest("A", na->Pid(), threads_a0);
  busiest("B", nb->Pid(), threads_b0);
  drive.reset();
  na->Stop();
  nb->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 5000, idle = 60;
  bool quick = false;
  std::string node = bench::SelfDir() + "/kp_bench_x11node";
  auto watch = bench::PointerPoller::Mode::kEvents;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
      samples = 1000;
      idle = 10;
    } else if (a == "--samples" && i + 1 < argc) {
      samples = std::max(100, std::atoi(argv[++i]));
    } else if (a == "--rate-ms" && i + 1 < argc) {
      g_rate_ms = std::clamp(std::atoi(argv[++i]), 100, 60000);
    } else if (a == "--idle-seconds" && i + 1 < argc) {
      idle = std::clamp(std::atoi(argv[++i]), 1, 600);
    } else if (a == "--node" && i + 1 < argc) {
      node = argv[++i];
    } else if (a == "--poll") {
      watch = bench::PointerPoller::Mode::kPoll;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--quick] [--samples N] [--rate-ms MS] [--idle-seconds S] [--node PATH] [--poll]\n",
                   argv[0]);
      return 2;
    }
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A closed output (a pager quit early) must not kill the harness before it
  // has stopped what it started.
  signal(SIGPIPE, SIG_IGN);
  return Run(samples, idle, quick, node, watch);
}
