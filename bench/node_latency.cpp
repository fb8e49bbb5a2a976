// Two nodes in one process, linked over 127.0.0.1 with real TLS, no display:
// pointer reports go into node A's Controller at a fixed rate (as A's capture
// thread would make them) and are timed until node B's injector receives the
// move. This is the node's own share of the added latency: Controller, link
// queue, writer batching, TLS, reader, Receiver.
//
// Baseline in the same run: one-message batches written straight into a bare
// secured connection pair at the same rate and timed until the other side has
// decoded them.
//
// Then the sustained rate: pointer moves mixed with clicks and key strokes at
// rising rates, counting what B injects, and the CPU time of both nodes per
// 1,000 events.
//
// Then file batches: a 1 GiB batch from A to B against a bare secured
// connection carrying the same bytes in the same pieces, and the pointer's
// latency while such batches run (their window keeps file data from
// queueing in front of input). Beside each throughput figure is the CPU
// time the whole process spent meanwhile; the pair runs five times (`--rounds
// N`: N times, `--quick`: once) and the medians give the verdict. `--files`
// runs only this part, `--throughput` only its throughput pair.
//
// Every figure is printed; nothing is asserted. Traffic stays on loopback;
// every loop is bounded in count and time.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/files/batch.h"
#include "app/files/sender.h"
#include "app/link/link_table.h"
#include "app/node.h"
#include "app/settings/node_options.h"
#include "config/config.h"
#include "desktop/desktop.h"
#include "input/capture.h"
#include "input/injector.h"
#include "stats.h"
#include "term/term.h"
#include "tls_pair.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kGroup = "0123456789abcdef";
constexpr const char* kGroupKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kDeskW = 1920, kDeskH = 1080;
// A sweep runs the virtual pointer over B from kSweepLo to kSweepHi and back;
// each sweep has its own row (y), so every move has a unique target.
constexpr int kSweepLo = 200, kSweepHi = 1700, kRow0 = 100;

// Notes grabs and releases; delivers no input (the benchmark drives the
// Controller itself).
class NullScreen final : public input::Capture {
 public:
  base::Result<void> Run(input::Handler&, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    return {};
  }
  void Grab(std::int32_t, std::int32_t) override { captured.store(true); }
  void Release() override { captured.store(false); }
  void Warp(std::int32_t, std::int32_t) override {}
  void SetHotkey(std::uint32_t, std::uint32_t) override {}
  void SetEdgeSource(std::function<std::vector<geom::Segment>()>) override {}
  std::atomic<bool> captured{false};
};

// Notes the time and place of every move, and counts buttons and keys. Only
// the link reader of B calls it (one thread), so appending needs no lock; the
// count is published with release order for the driver thread.
class TimingInjector final : public input::Injector {
 public:
  struct Move {
    int64_t t;
    int32_t x, y;
  };
  TimingInjector() { moves_.resize(4'000'000); }
  void MoveTo(std::int32_t x, std::int32_t y) override {
    const size_t i = n_.load(std::memory_order_relaxed);
    if (i < moves_.size()) {
      moves_[i] = Move{bench::NowNs(), x, y};
      n_.store(i + 1, std::memory_order_release);
    }
  }
  void Button(input::Button, bool) override { buttons.fetch_add(1, std::memory_order_relaxed); }
  void Wheel(std::int32_t, std::int32_t) override {}
  void Key(const input::Key&, bool) override { keys.fetch_add(1, std::memory_order_relaxed); }

  size_t Count() const { return n_.load(std::memory_order_acquire); }
  const Move& At(size_t i) const { return moves_[i]; }

  std::atomic<uint64_t> buttons{0};
  std::atomic<uint64_t> keys{0};

 private:
  std::vector<Move> moves_;
  std::atomic<size_t> n_{0};
};

// The benchmark's desktop: one screen, and received files kept in the
// benchmark's own folder.
class BenchDesktop final : public desktop::Desktop {
 public:
  explicit BenchDesktop(std::filesystem::path dir) : dir_(std::move(dir)) {}
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override { return geom::Desktop{geom::Rect{0, 0, kDeskW, kDeskH}}; }
  std::string DownloadsDir() override { return (dir_ / "Downloads").string(); }

 private:
  std::filesystem::path dir_;
};

struct BenchNode {
  BenchNode(std::string name, std::string id) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kp-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    cfg = std::make_shared<config::Config>(dir / "kestrelpass.json");
    (void)cfg->Update([&](config::Config& c) {
      c.id = id;
      c.name = name;
      c.group_id = kGroup;
      c.group_key = kGroupKey;
      c.pair_code = "1234";
    });
    app::settings::Options o;
    o.Config = cfg;
    o.Version = "2.0.1";
    o.OS = "linux";
    o.Capture = screen;
    o.Injector = injector;
    o.Desk = std::make_shared<BenchDesktop>(dir);
    o.DiscoveryPort = 0;
    o.WebPort = -1;
    o.ListenHost = "127.0.0.1";
    o.ListenPort = 0;
    // Received batches stay in the benchmark's own folder.
    o.TransferDir = (dir / "stage").string();
    auto started = app::Start(stop.get_token(), std::move(o));
    if (!started) {
      error = started.error().Text();
      return;
    }
    node = std::move(*started);
  }
  ~BenchNode() {
    if (node) {
      stop.request_stop();
      (void)node->Wait(stop.get_token());
      node.reset();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(node->Port()); }

  std::filesystem::path dir;
  std::shared_ptr<config::Config> cfg;
  std::shared_ptr<TimingInjector> injector = std::make_shared<TimingInjector>();
  std::shared_ptr<NullScreen> screen = std::make_shared<NullScreen>();
  std::stop_source stop;
  std::unique_ptr<app::Node> node;
  std::string error;
};

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Times any thread of the process went to sleep waiting (voluntary context
// switches): each is a hand-off between threads or a wait for the socket.
int64_t ProcessWaits() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_nvcsw;
}

int64_t ProcessCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One planned pointer event: its target on B and when it was handed over.
struct Planned {
  int32_t x, y;
  int dir;  // +1 rightwards, -1 leftwards
  int64_t sent = 0;
};

std::vector<Planned> Plan(int n) {
  std::vector<Planned> v;
  v.reserve(static_cast<size_t>(n));
  int x = kSweepLo, y = kRow0, dir = +1;
  for (int i = 0; i < n; ++i) {
    if ((dir > 0 && x >= kSweepHi) || (dir < 0 && x <= kSweepLo)) {
      dir = -dir;
      ++y;  // the first move of a sweep also goes one row down
    }
    x += dir;
    v.push_back(Planned{x, y, dir});
  }
  return v;
}

// The latency of each planned event: the first injected move that reached its
// target (or went past it in the sweep's direction, or into a later row),
// because the writer keeps only the last of consecutive moves. Events whose
// move never arrived are counted in `lost`.
std::vector<int64_t> Match(const std::vector<Planned>& plan, const TimingInjector& inj, size_t from, size_t* lost) {
  std::vector<int64_t> out;
  out.reserve(plan.size());
  size_t j = from;
  const size_t end = inj.Count();
  for (const Planned& p : plan) {
    auto reached = [&](const TimingInjector::Move& m) { return m.y > p.y || (m.y == p.y && (m.x - p.x) * p.dir >= 0); };
    while (j < end && (inj.At(j).t < p.sent || !reached(inj.At(j)))) ++j;
    if (j == end) {
      ++*lost;
      continue;
    }
    out.push_back(inj.At(j).t - p.sent);
  }
  return out;
}

struct Load {
  const char* name;
  // Fills the link while the run lasts; may be empty.
  std::function<void(app::link::Link&, std::stop_token)> run;
};

void ClipPush(app::link::Link& l, std::stop_token st) {
  // 1 MiB texts in 32 KiB chunks, one after another, as fast as the link's
  // clipboard queue takes them.
  uint32_t seq = 1;
  while (!st.stop_requested()) {
    for (int i = 0; i < 31 && !st.stop_requested(); ++i) {
      proto::Msg m;
      m.type = proto::TClip;
      m.kind = proto::ClipText;
      m.seq = seq;
      m.last = i == 30;
      m.data.assign(proto::ClipChunk, 'a' + static_cast<char>(i % 26));
      if (!l.SendClip(std::move(m), st)) return;
    }
    ++seq;
  }
}

void FileFlood(app::link::Link& l, std::stop_token st) {
  // File data chunks on the file queue without pause: the worst a transfer
  // can do to the link (a real one is held back by its window).
  uint32_t seq = 1;
  while (!st.stop_requested()) {
    proto::Msg m;
    m.type = proto::TFile;
    m.kind = proto::FileData;
    m.seq = seq;
    m.data.assign(proto::FileChunk, 'f');
    if (!l.SendFile(std::move(m), st)) return;
  }
}

constexpr int64_t kBatchBytes = int64_t{1} << 30;

// A sparse file of kBatchBytes in `dir`: reading it costs no disk.
std::string SparseFile(const std::filesystem::path& dir) {
  const auto p = dir / "batch.bin";
  std::ofstream f(p, std::ios::binary);
  f.seekp(kBatchBytes - 1);
  f.put('\0');
  return p.string();
}

// Sends the 1 GiB batch from `a` to `b` once; the seconds it took, or a
// negative number on failure. The received copy is removed. `cpu_s` and
// `waits`, when given, get the CPU seconds of the whole process meanwhile and
// the times its threads went to sleep.
double SendBatchOnce(BenchNode& a, BenchNode& b, const std::string& path, double* cpu_s = nullptr,
                     int64_t* waits = nullptr) {
  const int64_t t0 = bench::NowNs(), c0 = ProcessCpuNs(), w0 = ProcessWaits();
  auto sent = a.node->Batches().SendFiles(b.node->ID(), {path}, app::files::kPurposeSave);
  const double secs = static_cast<double>(bench::NowNs() - t0) / 1e9;
  if (cpu_s != nullptr) *cpu_s = static_cast<double>(ProcessCpuNs() - c0) / 1e9;
  if (waits != nullptr) *waits = ProcessWaits() - w0;
  std::error_code ec;
  std::filesystem::remove_all(b.dir / "Downloads", ec);
  if (!sent) {
    std::fprintf(stderr, "batch: %s\n", sent.error().Text().c_str());
    return -1;
  }
  return secs;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The same bytes in the same 32 KiB pieces through a bare secured pair, with
// the reader on its own thread: the seconds it took.
double RawStream(std::string* error, double* cpu_s, int64_t* waits) {
  bench::ConnPair p = bench::MakeConnPair();
  if (!p.error.empty()) {
    *error = p.error;
    return -1;
  }
  const int64_t pieces = kBatchBytes / static_cast<int64_t>(proto::FileChunk);
  std::atomic<int64_t> got{0};
  const int64_t t0 = bench::NowNs(), c0 = ProcessCpuNs(), w0 = ProcessWaits();
  std::jthread reader([&] {
    for (int64_t i = 0; i < pieces; ++i) {
      auto m = p.acceptor->Read();
      if (!m) return;
      got.fetch_add(static_cast<int64_t>(m->data.size()));
    }
  });
  std::vector<proto::Msg> batch(8, app::files::FileMsg(proto::FileData, 1, std::string(proto::FileChunk, '\0')));
  for (int64_t i = 0; i < pieces; i += 8) {
    if (!p.dialler->WriteMsgs(batch)) break;
  }
  reader.join();
  const double secs = static_cast<double>(bench::NowNs() - t0) / 1e9;
  *cpu_s = static_cast<double>(ProcessCpuNs() - c0) / 1e9;
  *waits = ProcessWaits() - w0;
  p.dialler->Close();
  p.acceptor->Close();
  if (got.load() != kBatchBytes) *error = "the raw stream lost bytes";
  return secs;
}

// Drives `n` pointer reports into A at `rate_hz` and answers the latency of
// each. `lost` gets the events that never arrived.
std::vector<int64_t> DriveNodes(BenchNode& a, BenchNode& b, int rate_hz, int n, const Load& load, size_t* lost,
                                int64_t* cpu_ns) {
  core::Controller& ctrl = a.node->Ctrl();
  auto plan = Plan(n);
  // Park point: the centre of A's desktop. Each report is the park point
  // plus the motion since the previous report.
  const int32_t px = kDeskW / 2, py = kDeskH / 2;
  // Bring the virtual pointer to (kSweepLo, kRow0) on B: from the entry
  // point on B's right edge, in one report each axis.
  ctrl.OnMouseMove(px - 1, py);
  ctrl.OnMouseMove(px, py);
  std::this_thread::sleep_for(5ms);
  const size_t before = b.injector->Count();
  int32_t vx = before > 0 ? b.injector->At(before - 1).x : kDeskW - 2;
  int32_t vy = before > 0 ? b.injector->At(before - 1).y : py;
  ctrl.OnMouseMove(px + (kSweepLo - vx), py + (kRow0 - vy));
  WaitFor([&] { return b.injector->Count() > before && b.injector->At(b.injector->Count() - 1).x == kSweepLo; }, 2s);
  std::this_thread::sleep_for(20ms);
  const size_t from = b.injector->Count();

  app::link::LinkRef link = a.node->Links().Find(b.node->ID());
  std::jthread loader;
  if (load.run && link) {
    loader = std::jthread([&, link](std::stop_token st) { load.run(*link, st); });
    std::this_thread::sleep_for(50ms);  // let the load fill the queues
  }

  const int64_t period = 1'000'000'000 / rate_hz;
  const int64_t cpu0 = ProcessCpuNs(), mine0 = ThreadCpuNs();
  int64_t next = bench::NowNs();
  int32_t cx = kSweepLo, cy = kRow0;
  for (auto& p : plan) {
    bench::WaitUntil(next);
    next += period;
    p.sent = bench::NowNs();
    ctrl.OnMouseMove(px + (p.x - cx), py + (p.y - cy));
    cx = p.x;
    cy = p.y;
  }
  const int32_t last_x = plan.back().x, last_y = plan.back().y;
  WaitFor(
      [&] {
        size_t c = b.injector->Count();
        return c > 0 && b.injector->At(c - 1).x == last_x && b.injector->At(c - 1).y == last_y;
      },
      3s);
  *cpu_ns = (ProcessCpuNs() - cpu0) - (ThreadCpuNs() - mine0);
  if (loader.joinable()) {
    loader.request_stop();  // also wakes a loader that waits on a full queue
    loader.join();
  }
  // Control goes back to a known place for the next case: the sweep start.
  const int32_t back_x = kSweepLo - cx, back_y = kRow0 - cy;
  ctrl.OnMouseMove(px + back_x, py + back_y);
  return Match(plan, *b.injector, from, lost);
}

// The bare link: one-message batches into a secured pair at the rate.
std::vector<int64_t> DriveConn(int rate_hz, int n, std::string* error) {
  bench::ConnPair p = bench::MakeConnPair();
  if (!p.error.empty()) {
    *error = p.error;
    return {};
  }
  std::vector<int64_t> sent(static_cast<size_t>(n)), got(static_cast<size_t>(n), 0);
  std::jthread reader([&] {
    for (int i = 0; i < n; ++i) {
      auto m = p.acceptor->Read();
      if (!m) return;
      got[static_cast<size_t>(m->x)] = bench::NowNs();
    }
  });
  const int64_t period = 1'000'000'000 / rate_hz;
  int64_t next = bench::NowNs();
  proto::Msg m;
  m.type = proto::TMove;
  for (int i = 0; i < n; ++i) {
    bench::WaitUntil(next);
    next += period;
    m.x = i;
    sent[static_cast<size_t>(i)] = bench::NowNs();
    if (!p.dialler->WriteMsgs(std::span<const proto::Msg>(&m, 1))) break;
  }
  WaitFor([&] { return got[static_cast<size_t>(n - 1)] != 0; }, 3s);
  p.dialler->Close();
  p.acceptor->Close();
  reader.join();
  std::vector<int64_t> out;
  for (int i = 0; i < n; ++i) {
    if (got[static_cast<size_t>(i)] != 0) out.push_back(got[static_cast<size_t>(i)] - sent[static_cast<size_t>(i)]);
  }
  return out;
}

// Sustained rate: every 10th event a click half or a key half, the rest
// pointer moves; what B received, whether the link and the control lasted,
// and the CPU time of both nodes (the process less the driving thread).
struct RateResult {
  int rate;
  uint64_t clicks_sent, clicks_got, keys_sent, keys_got;
  bool linked;
  double cpu_us_per_1000;
  double achieved;
};

RateResult Sustained(BenchNode& a, BenchNode& b, int rate_hz, int64_t duration_ms) {
  core::Controller& ctrl = a.node->Ctrl();
  const int32_t px = kDeskW / 2, py = kDeskH / 2;
  const uint64_t b0 = b.injector->buttons.load(), k0 = b.injector->keys.load();
  const int64_t n = int64_t{rate_hz} * duration_ms / 1000;
  const int64_t period = 1'000'000'000 / rate_hz;
  uint64_t clicks = 0, keys = 0;
  const input::Key key{.usage = 0x70004};  // A
  bool btn_down = false, key_down = false;
  int dir = 1;
  const int64_t cpu0 = ProcessCpuNs(), mine0 = ThreadCpuNs();
  const int64_t start = bench::NowNs();
  int64_t next = start;
  const int64_t per_wake = bench::PerWake(rate_hz);
  for (int64_t i = 0; i < n; ++i) {
    if (i % per_wake == 0) bench::WaitUntil(next);
    next += period;
    if (i % 20 == 9) {
      btn_down = !btn_down;
      ctrl.OnMouseButton(input::Button::Left, btn_down);
      ++clicks;
    } else if (i % 20 == 19) {
      key_down = !key_down;
      ctrl.OnKey(key, key_down);
      ++keys;
    } else {
      ctrl.OnMouseMove(px + dir, py);
      dir = -dir;
    }
  }
  const int64_t took = bench::NowNs() - start;
  if (btn_down) {
    ctrl.OnMouseButton(input::Button::Left, false);
    ++clicks;
  }
  if (key_down) {
    ctrl.OnKey(key, false);
    ++keys;
  }
  WaitFor([&] { return b.injector->buttons.load() - b0 >= clicks && b.injector->keys.load() - k0 >= keys; }, 3s);
  RateResult r{};
  r.rate = rate_hz;
  r.cpu_us_per_1000 = static_cast<double>((ProcessCpuNs() - cpu0) - (ThreadCpuNs() - mine0)) / 1000.0 /
                      (static_cast<double>(n) / 1000.0);
  r.clicks_sent = clicks;
  r.keys_sent = keys;
  r.clicks_got = b.injector->buttons.load() - b0;
  r.keys_got = b.injector->keys.load() - k0;
  auto l = a.node->Links().Find(b.node->ID());
  r.linked = l && !l->IsDone() && ctrl.Remote();
  r.achieved = static_cast<double>(n) * 1e9 / static_cast<double>(took);
  return r;
}

struct Options {
  int samples = 5000;
  bool quick = false;
  bool files_only = false;
  bool throughput_only = false;  // only the 1 GiB batch against the bare stream
  int rounds = 5;                // of that pair, taking turns at going first
};

int Run(const Options& opt) {
  const int samples = opt.samples;
  const bool quick = opt.quick, files_only = opt.files_only || opt.throughput_only;
  // Console lines of the nodes go nowhere; figures go to standard output.
  term::SetOutput(nullptr);

  BenchNode a("BENCH-A", "aaaaaaaaaaaaaaaa"), b("BENCH-B", "bbbbbbbbbbbbbbbb");
  if (!a.node || !b.node) {
    std::fprintf(stderr, "node start failed: %s %s\n", a.error.c_str(), b.error.c_str());
    return 1;
  }
  a.node->Dial().DialPeer(b.node->ID(), "BENCH-B", b.Addr());
  if (!WaitFor(
          [&] {
            auto ab = a.node->Links().Find(b.node->ID()), ba = b.node->Links().Find(a.node->ID());
            return ab && ba && !ab->IsDone() && !ba->IsDone();
          },
          10s)) {
    std::fprintf(stderr, "the nodes did not link\n");
    return 1;
  }
  // B sits at A's left (the side chosen for a fresh pair); cross it.
  core::Controller& ctrl = a.node->Ctrl();
  if (!WaitFor(
          [&] {
            ctrl.OnMouseMove(0, kDeskH / 2);
            return ctrl.Remote();
          },
          5s)) {
    std::fprintf(stderr, "A did not enter B\n");
    return 1;
  }
  std::this_thread::sleep_for(300ms);  // past the entry grace

  std::printf("In-process node path (Controller on A -> injector on B), loopback TLS\n");
  std::printf("%s\n", bench::Header().c_str());
  const Load loads[] = {
      {"idle", {}},
      {"clipboard push (1 MiB texts)", ClipPush},
      {"file data flood (32 KiB chunks)", FileFlood},
  };
  for (int rate : {1000, 8000}) {
    if (files_only) break;
    std::string err;
    const auto base = bench::Summarize(DriveConn(rate, samples, &err));
    if (!err.empty()) std::fprintf(stderr, "baseline: %s\n", err.c_str());
    char label[96];
    std::snprintf(label, sizeof label, "baseline: bare Conn @%d Hz", rate);
    std::printf("%s\n", bench::Row(label, base).c_str());
    for (const Load& load : loads) {
      if (quick && load.run) continue;
      size_t lost = 0;
      int64_t cpu = 0;
      auto lat = DriveNodes(a, b, rate, samples, load, &lost, &cpu);
      const auto s = bench::Summarize(lat);
      std::snprintf(label, sizeof label, "nodes @%d Hz, %s", rate, load.name);
      std::printf("%s\n", bench::Row(label, s, &base).c_str());
      if (lost > 0) std::printf("    %zu of %d moves never reached B\n", lost, samples);
      auto l = a.node->Links().Find(b.node->ID());
      if (!l || l->IsDone() || !ctrl.Remote()) {
        std::printf("    the link or the control was lost during this case\n");
        return 1;
      }
    }
  }

  // File batches: throughput, then the pointer while batches run.
  const std::string batch_file = SparseFile(a.dir);
  std::printf("\nFile batch of 1 GiB, A -> B (staged, placed in Downloads)\n");
  // The bare stream's time swings by a third from run to run on a shared
  // machine (its two threads run on two CPUs or take turns on one), so the
  // pair runs several times, the two taking turns at going first, and the
  // verdict is the ratio of the medians.
  std::vector<double> raws, nodes, ratios;
  for (int round = 0; round < opt.rounds; ++round) {
    std::string err;
    double raw_cpu = 0, node_cpu = 0;
    int64_t raw_waits = 0, node_waits = 0;
    double raw = -1, node = -1;
    if (round % 2 == 0) {
      raw = RawStream(&err, &raw_cpu, &raw_waits);
      node = SendBatchOnce(a, b, batch_file, &node_cpu, &node_waits);
    } else {
      node = SendBatchOnce(a, b, batch_file, &node_cpu, &node_waits);
      raw = RawStream(&err, &raw_cpu, &raw_waits);
    }
    if (!err.empty()) std::fprintf(stderr, "raw stream: %s\n", err.c_str());
    std::printf("  bare secured stream: %.2f s (%.0f MB/s), CPU %.2f s, %" PRId64 " thread waits\n", raw,
                static_cast<double>(kBatchBytes) / raw / 1e6, raw_cpu, raw_waits);
    if (node > 0) {
      std::printf("  node batch:          %.2f s (%.0f MB/s), CPU %.2f s, %" PRId64
                  " thread waits, %.2fx the bare stream\n",
                  node, static_cast<double>(kBatchBytes) / node / 1e6, node_cpu, node_waits, raw / node);
    }
    if (raw > 0 && node > 0) {
      raws.push_back(raw);
      nodes.push_back(node);
      ratios.push_back(raw / node);
    }
  }
  if (!ratios.empty()) {
    const double raw = Median(raws), node = Median(nodes);
    std::printf(
        "  median of %zu: bare %.2f s, node %.2f s: %.2fx the bare stream (each round %.2fx to %.2fx; goal: 0.8x or "
        "more)\n",
        ratios.size(), raw, node, raw / node, *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()));
  }
  if (opt.throughput_only) return 0;
  {
    std::printf("\nPointer latency @1000 Hz, idle and while 1 GiB batches run\n%s\n", bench::Header().c_str());
    size_t lost = 0;
    int64_t cpu = 0;
    const auto idle = bench::Summarize(DriveNodes(a, b, 1000, samples, Load{"idle", {}}, &lost, &cpu));
    std::printf("%s\n", bench::Row("nodes @1000 Hz, idle", idle).c_str());
    Load batches{"1 GiB batches", [&](app::link::Link&, std::stop_token st) {
                   while (!st.stop_requested() && SendBatchOnce(a, b, batch_file) > 0) {
                   }
                 }};
    const auto busy = bench::Summarize(DriveNodes(a, b, 1000, samples, batches, &lost, &cpu));
    std::printf("%s\n", bench::Row("nodes @1000 Hz, during batches", busy, &idle).c_str());
    std::printf("  goal: p99 during batches within 1 ms of idle\n");
    if (lost > 0) std::printf("    %zu of %d moves never reached B\n", lost, samples);
  }

  if (files_only) return 0;
  std::printf("\nSustained input rate (1 in 10 events a click or key half), 1 s per rate\n");
  std::printf("%9s %10s %14s %14s %7s %16s\n", "rate/s", "achieved", "clicks got/sent", "keys got/sent", "linked",
              "CPU µs/1000 ev");
  for (int rate : {1000, 2000, 4000, 8000, 16000, 32000, 64000, 128000}) {
    if (quick && rate > 16000) break;
    RateResult r = Sustained(a, b, rate, quick ? 300 : 1000);
    std::printf("%9d %10.0f %7" PRIu64 "/%-6" PRIu64 " %7" PRIu64 "/%-6" PRIu64 " %7s %16.1f\n", r.rate, r.achieved,
                r.clicks_got, r.clicks_sent, r.keys_got, r.keys_sent, r.linked ? "yes" : "NO", r.cpu_us_per_1000);
    if (!r.linked || r.clicks_got != r.clicks_sent || r.keys_got != r.keys_sent) {
      std::printf("    lost input or link at %d events/s: stopping here\n", rate);
      break;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool rounds_set = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      opt.quick = true;
      opt.samples = 1000;
    } else if (std::strcmp(argv[i], "--files") == 0) {
      opt.files_only = true;
    } else if (std::strcmp(argv[i], "--throughput") == 0) {
      opt.throughput_only = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      opt.rounds = std::clamp(std::atoi(argv[++i]), 1, 20);
      rounds_set = true;
    } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
      opt.samples = std::max(100, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--files] [--throughput] [--rounds N] [--samples N]\n", argv[0]);
      return 2;
    }
  }
  if (opt.quick && !rounds_set) opt.rounds = 1;
  return Run(opt);
}
