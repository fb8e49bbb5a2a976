// A node bound to the Linux platform as the program binds it (X11 capture
// loop, XTest injector, monitors, clipboard) on the display named by DISPLAY,
// for the end-to-end benchmark. It stands in for the program, which binds the
// platform the same way but is driven by its settings file and console rather
// than a command line, and it notes the time of each capture report and
// injection; kp_bench_e2e runs any node program that takes this command line.
//
//   kp_bench_x11node --dir D --name N --id I [--dial HOST:PORT --peer-id I --peer-name N] [--max-seconds S]
//
// Prints "port P" once it listens and "linked" once the link to the peer is
// up (dialling side). Keeps the time of every pointer report of its capture
// loop and every move of its injector; the line "dump PREFIX" on standard
// input writes them to PREFIX.capture and PREFIX.inject. Runs until standard
// input closes, SIGTERM or SIGINT, or --max-seconds pass (default 600), and
// stops the node cleanly.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/link/link_table.h"
#include "app/node.h"
#include "app/settings/node_options.h"
#include "base/queue.h"
#include "config/config.h"
#include "platform/linux/bind_linux.h"
#include "platform/x11/session_linux.h"
#include "stats.h"
#include "term/term.h"

namespace {

constexpr const char* kGroup = "0123456789abcdef";
constexpr const char* kGroupKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Stage times for the harness: every pointer report the capture loop makes
// and every move the injector applies, with the steady clock (shared by all
// processes of the machine). Fixed arrays: no allocation on the input path.
class StageTrace {
 public:
  struct Rec {
    int64_t t;
    int32_t x, y;
  };
  // Default-initialised: the pages become resident only as records are
  // written, so the trace does not inflate the node's resident memory.
  StageTrace() : recs_(new Rec[kCap]) {}
  void Add(int32_t x, int32_t y) {
    const size_t i = n_.load(std::memory_order_relaxed);
    if (i >= kCap) return;
    recs_[i] = Rec{bench::NowNs(), x, y};
    n_.store(i + 1, std::memory_order_release);
  }
  // Writes "t x y" lines and starts over.
  bool Dump(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const size_t n = n_.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
      std::fprintf(f, "%lld %d %d\n", static_cast<long long>(recs_[i].t), recs_[i].x, recs_[i].y);
    std::fclose(f);
    n_.store(0, std::memory_order_release);
    return true;
  }

 private:
  static constexpr size_t kCap = 1'000'000;
  std::unique_ptr<Rec[]> recs_;
  std::atomic<size_t> n_{0};
};

// The Controller as the capture loop sees it, with each report noted first.
class TracingHandler final : public input::Handler {
 public:
  TracingHandler(input::Handler& h, StageTrace& t) : h_(h), t_(t) {}
  bool OnMouseMove(std::int32_t x, std::int32_t y) override {
    t_.Add(x, y);
    return h_.OnMouseMove(x, y);
  }
  bool OnMouseButton(input::Button b, bool down) override { return h_.OnMouseButton(b, down); }
  bool OnWheel(std::int32_t dx, std::int32_t dy) override { return h_.OnWheel(dx, dy); }
  bool OnKey(const input::Key& k, bool down) override { return h_.OnKey(k, down); }
  void ReturnHome() override { h_.ReturnHome(); }

 private:
  input::Handler& h_;
  StageTrace& t_;
};

// The platform's capture with the handler wrapped in a TracingHandler.
class TracingCapture final : public input::Capture {
 public:
  TracingCapture(std::shared_ptr<input::Capture> in, StageTrace& t) : in_(std::move(in)), t_(t) {}
  base::Result<void> Run(input::Handler& h, std::stop_token st) override {
    pthread_setname_np(pthread_self(), "kp-capture");
    TracingHandler handler(h, t_);
    return in_->Run(handler, st);
  }
  void Grab(std::int32_t x, std::int32_t y) override { in_->Grab(x, y); }
  void Release() override { in_->Release(); }
  void Warp(std::int32_t x, std::int32_t y) override { in_->Warp(x, y); }
  void SetHotkey(std::uint32_t mods, std::uint32_t usage) override { in_->SetHotkey(mods, usage); }
  void SetEdgeSource(std::function<std::vector<geom::Segment>()> source) override {
    in_->SetEdgeSource(std::move(source));
  }

 private:
  std::shared_ptr<input::Capture> in_;
  StageTrace& t_;
};

// The X11 injector with each move noted once it has been handed to the server.
class TracingInjector final : public input::Injector {
 public:
  TracingInjector(std::shared_ptr<input::Injector> in, StageTrace& t) : in_(std::move(in)), t_(t) {}
  void MoveTo(std::int32_t x, std::int32_t y) override {
    in_->MoveTo(x, y);
    t_.Add(x, y);
  }
  void Button(input::Button b, bool down) override { in_->Button(b, down); }
  void Wheel(std::int32_t dx, std::int32_t dy) override { in_->Wheel(dx, dy); }
  void Key(const input::Key& k, bool down) override { in_->Key(k, down); }
  void ForgetButton(input::Button b) override { in_->ForgetButton(b); }

 private:
  std::shared_ptr<input::Injector> in_;
  StageTrace& t_;
};

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Args {
  std::string dir, name, id, dial, peer_id, peer_name;
  int max_seconds = 600;
};

bool Parse(int argc, char** argv, Args& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--dir")
      a.dir = v;
    else if (k == "--name")
      a.name = v;
    else if (k == "--id")
      a.id = v;
    else if (k == "--dial")
      a.dial = v;
    else if (k == "--peer-id")
      a.peer_id = v;
    else if (k == "--peer-name")
      a.peer_name = v;
    else if (k == "--max-seconds")
      a.max_seconds = std::atoi(v.c_str());
    else
      return false;
  }
  return (argc % 2) == 1 && !a.dir.empty() && !a.name.empty() && !a.id.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, args)) {
    std::fprintf(stderr, "usage: %s --dir D --name N --id I [--dial HOST:PORT --peer-id I --peer-name N]\n", argv[0]);
    return 2;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  // Console lines go to standard error with KP_BENCH_NODE_LOG=1, else nowhere:
  // standard output carries only the lines the harness reads.
  const char* log = std::getenv("KP_BENCH_NODE_LOG");
  term::SetOutput(log != nullptr && std::strcmp(log, "1") == 0 ? &std::cerr : nullptr);

  if (auto r = platform::X11Check(); !r) {
    std::fprintf(stderr, "x11: %s\n", r.error().Text().c_str());
    return 1;
  }

  auto cfg = std::make_shared<config::Config>(std::filesystem::path(args.dir) / "kestrelpass.json");
  (void)cfg->Update([&](config::Config& c) {
    c.id = args.id;
    c.name = args.name;
    c.group_id = kGroup;
    c.group_key = kGroupKey;
    c.pair_code = "1234";
  });

  base::Queue<std::string> ready(1);
  app::settings::Options o;
  o.Config = cfg;
  o.Version = "2.0.1";
  o.OS = "linux";
  // The program's own binding of the Linux platform; then the capture and
  // the injector are wrapped to note their times. The node's hook runner and
  // watchdog run the capture as they do in the program.
  platform::Bind(o, platform::BindOptions{});
  StageTrace captured, injected;
  if (!o.Capture || !o.Injector) {
    std::fprintf(stderr, "the platform offers no capture or no injector here\n");
    return 1;
  }
  o.Injector = std::make_shared<TracingInjector>(o.Injector, injected);
  o.Capture = std::make_shared<TracingCapture>(o.Capture, captured);
  o.DiscoveryPort = 0;
  o.WebPort = -1;
  o.ListenHost = "127.0.0.1";
  o.ListenPort = 0;
  o.Ready = &ready;

  std::stop_source run;
  auto started = app::Start(run.get_token(), std::move(o));
  if (!started) {
    std::fprintf(stderr, "start: %s\n", started.error().Text().c_str());
    return 1;
  }
  std::unique_ptr<app::Node> node = std::move(*started);
  std::printf("port %d\n", node->Port());
  std::fflush(stdout);
  if (!args.dial.empty()) node->Dial().DialPeer(args.peer_id, args.peer_name, args.dial);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(args.max_seconds);
  bool told = false;
  std::string command;
  while (!g_stop && std::chrono::steady_clock::now() < until) {
    if (!told && !args.peer_id.empty()) {
      auto l = node->Links().Find(args.peer_id);
      if (l && !l->IsDone()) {
        std::printf("linked\n");
        std::fflush(stdout);
        told = true;
      }
    }
    pollfd in{0, POLLIN, 0};
    // Fast polls only until the link is up; afterwards one wake-up a second,
    // so the idle figures are the node's own.
    if (::poll(&in, 1, told || args.peer_id.empty() ? 1000 : 20) > 0) {
      char buf[512];
      const ssize_t n = ::read(0, buf, sizeof buf - 1);
      if (n <= 0) break;  // the harness went away
      // "dump PREFIX": the stage times go to PREFIX.capture and PREFIX.inject.
      command.append(buf, static_cast<size_t>(n));
      for (size_t nl; (nl = command.find('\n')) != std::string::npos; command.erase(0, nl + 1)) {
        const std::string line = command.substr(0, nl);
        if (line.rfind("dump ", 0) != 0) continue;
        const std::string prefix = line.substr(5);
        const bool ok = captured.Dump(prefix + ".capture") && injected.Dump(prefix + ".inject");
        std::printf("%s\n", ok ? "dumped" : "dump failed");
        std::fflush(stdout);
      }
    }
  }
  run.request_stop();
  (void)node->Wait(run.get_token());
  node.reset();
  return 0;
}
