// The memory a flood of half-sent messages leaves behind. One node in this
// process; rounds of linked strangers (group members over real loopback TLS)
// that each send oversized clipboard texts, which the node refuses, data
// pieces of the largest size for a batch that never began, which it drops,
// and unfinished file-batch headers, which it holds up to its budget, then
// go.
// The process's resident memory is read before the first round and after
// each round, once the strangers' links have ended and the node holds none
// of their bytes: what it stays above its start is what the allocator kept.
//
// Printed, not asserted (an optimised build without sanitizers: their
// allocators keep memory their own way). The goal is to end each round
// within 8 MB of the start. Traffic stays on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/link/link_table.h"
#include "app/node.h"
#include "app/settings/node_options.h"
#include "config/config.h"
#include "desktop/desktop.h"
#include "netx/conn.h"
#include "netx/dial.h"
#include "proto/msg.h"
#include "term/term.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kGroup = "0123456789abcdef";
constexpr const char* kGroupKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr int kStrangers = 4;  // as many as the node's budget for all links is made for

int64_t RssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

// The node's tasks that serve links, counted by the names tasks give their
// threads: each link's reader ("incoming" for links the node accepted), its
// writer, pinger, watcher, file task and fetch workers ("link ..."), and
// farewells.
int LinkThreads() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    std::getline(f, name);
    n += name == "incoming" || name.rfind("link ", 0) == 0 || name.find("farewell") != std::string::npos;
  }
  return n;
}

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

class FloodDesktop final : public desktop::Desktop {
 public:
  bool CanListMonitors() override { return true; }
  geom::Desktop Monitors() override { return geom::Desktop{geom::Rect{0, 0, 1920, 1080}}; }
};

proto::Msg Chunk(uint8_t type, uint8_t kind, uint32_t seq, size_t size, bool last) {
  proto::Msg m;
  m.type = type;
  m.kind = kind;
  m.seq = seq;
  m.last = last;
  m.data.assign(size, 'x');
  return m;
}

// One stranger's flood: clipboard texts three times the text limit, ended
// (refused), 4 MiB of data pieces as large as a frame holds for a batch
// that never began (dropped, their buffers partly kept for the link's later
// pieces), and a batch header left unfinished just under the list limit.
bool Flood(netx::Conn& c, uint32_t seq) {
  constexpr size_t kPiece = 32768;
  std::vector<proto::Msg> frames;
  const auto flush = [&] {
    bool ok = true;
    for (size_t i = 0; ok && i < frames.size(); i += 64) {
      const size_t n = std::min<size_t>(64, frames.size() - i);
      ok = c.WriteMsgs(std::span<const proto::Msg>(frames.data() + i, n)).has_value();
    }
    frames.clear();
    return ok;
  };
  const size_t clip = 3 * static_cast<size_t>(proto::kMaxClipText) / kPiece;
  for (size_t i = 0; i < clip; ++i) frames.push_back(Chunk(proto::TClip, proto::ClipText, seq, kPiece, i + 1 == clip));
  if (!flush()) return false;
  for (size_t i = 0; i < (size_t{4} << 20) / proto::kMaxClipData; ++i) {
    frames.push_back(Chunk(proto::TFile, proto::FileData, seq + 1000, proto::kMaxClipData, false));
  }
  if (!flush()) return false;
  const size_t head = static_cast<size_t>(proto::kMaxFileList) / kPiece - 1;
  for (size_t i = 0; i < head; ++i) {
    frames.push_back(Chunk(proto::TFile, proto::FileHead, seq, kPiece, false));
    if (frames.size() == 64 && !flush()) return false;
  }
  return flush();
}

}  // namespace

int main(int argc, char** argv) {
  // `--rounds N`: N rounds of strangers (3 when not given).
  int rounds = 3;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  term::SetOutput(nullptr);
  std::string tmpl = (std::filesystem::temp_directory_path() / "kp-bench-flood-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  auto cfg = std::make_shared<config::Config>(dir / "kestrelpass.json");
  (void)cfg->Update([&](config::Config& c) {
    c.id = "b000000000000000";
    c.name = "b";
    c.group_id = kGroup;
    c.group_key = kGroupKey;
    c.pair_code = "1234";
  });
  app::settings::Options o;
  o.Config = cfg;
  o.Version = "2.0.1";
  o.OS = "linux";
  o.Desk = std::make_shared<FloodDesktop>();
  o.DiscoveryPort = 0;
  o.WebPort = -1;
  o.ListenHost = "127.0.0.1";
  o.ListenPort = 0;
  o.TransferDir = (dir / "stage").string();
  std::stop_source stop;
  auto started = app::Start(stop.get_token(), std::move(o));
  if (!started) {
    std::fprintf(stderr, "node: %s\n", started.error().Text().c_str());
    return 1;
  }
  std::unique_ptr<app::Node> node = std::move(*started);
  const std::string addr = "127.0.0.1:" + std::to_string(node->Port());
  netx::Timing patient;
  patient.write = 60s;

  // The start: the node up, one stranger linked and gone, so that what
  // every link needs once is counted before the flood.
  const auto linkStranger = [&](int i) -> std::unique_ptr<netx::Conn> {
    proto::Intro in;
    in.version = "2.0.1";
    in.id = "f00000000000000" + std::to_string(i % 10);
    in.name = "stranger" + std::to_string(i);
    in.port = 1;
    in.os = "linux";
    netx::Auth auth;
    auth.mode = "group";
    auth.group = kGroup;
    auth.group_key = kGroupKey;
    auto d = netx::Dial({}, addr, auth, in, patient);
    if (!d) {
      std::fprintf(stderr, "dial: %s\n", d.error().Text().c_str());
      return nullptr;
    }
    return std::move(d->conn);
  };
  // A link's tasks end a moment after it has left the node's table, and
  // what they and its connection held is freed as they end: the memory is
  // read once they have.
  const auto linksEnded = [&] {
    return WaitFor([&] { return node->Links().Count() == 0 && node->Links().Held().Held() == 0; }, 30s) &&
           WaitFor([&] { return LinkThreads() == 0; }, 30s);
  };
  {
    auto c = linkStranger(9);
    if (!c || !WaitFor([&] { return node->Links().Count() == 1; }, 10s)) return 1;
    c->Close();
    if (!linksEnded()) return 1;
  }
  const int64_t start = RssKiB();
  std::printf("flood memory: resident at the start %.1f MB\n", start / 1024.0);
  int64_t worst = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<std::unique_ptr<netx::Conn>> conns;
    for (int i = 0; i < kStrangers; ++i) {
      auto c = linkStranger(i);
      if (!c) return 1;
      conns.push_back(std::move(c));
    }
    if (!WaitFor([&] { return node->Links().Count() == kStrangers; }, 10s)) return 1;
    std::vector<std::jthread> floods;
    for (int i = 0; i < kStrangers; ++i) {
      floods.emplace_back([&, i] { (void)Flood(*conns[static_cast<size_t>(i)], static_cast<uint32_t>(round)); });
    }
    floods.clear();
    const int64_t during = RssKiB();
    for (auto& c : conns) c->Close();
    conns.clear();
    if (!linksEnded()) return 1;
    const int64_t after = RssKiB();
    worst = std::max(worst, after - start);
    std::printf("round %d: resident %.1f MB while the strangers were linked, %.1f MB once they were gone (%+.1f MB)\n",
                round, during / 1024.0, after / 1024.0, (after - start) / 1024.0);
  }
  std::printf("flood memory: at most %+.1f MB above the start after a round (goal: within 8 MB)\n", worst / 1024.0);
  stop.request_stop();
  (void)node->Wait(stop.get_token());
  node.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
