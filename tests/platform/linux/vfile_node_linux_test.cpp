// Two real nodes over loopback, the receiving one with a real FUSE mount: a
// large clipboard copy on A is offered to B, shown in B's mount, and read
// there by ordinary programs while its bytes come from A.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <random>

#include "app/clip_peer.h"
#include "app/files/offers.h"
#include "app/harness.h"
#include "app/held_disk.h"
#include "base/process.h"
#include "fakes/fake_clipboard.h"
#include "platform/linux/vfile_mount_linux.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::Eventually;
using app::testing::TestNode;
using fakes::FakeClipboard;

std::string Sha256(const fs::path& p) {
  const std::string data = testing_files::ReadFile(p);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  return hex;
}

using Disk = app::testing::HeldDisk;

// A TCP relay to a target port that passes at most `budget` bytes from the
// target once armed, then goes silent in both directions and takes no new
// connections: a peer that vanished from the network mid-transfer.
class CuttingRelay {
 public:
  explicit CuttingRelay(uint16_t target) : target_(target) {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(lfd_, 4);
    socklen_t len = sizeof sa;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  }
  ~CuttingRelay() {
    thread_.request_stop();
    thread_ = {};
    for (int fd : fds_) ::close(fd);
    ::close(lfd_);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  void Arm(int64_t budget) { budget_.store(budget); }
  bool Cut() const { return cut_.load(); }

 private:
  void run(std::stop_token st) {
    int client = -1, server = -1;
    while (!st.stop_requested()) {
      std::vector<pollfd> p;
      if (!cut_.load()) p.push_back({lfd_, POLLIN, 0});
      if (client >= 0 && !cut_.load()) {
        p.push_back({client, POLLIN, 0});
        p.push_back({server, POLLIN, 0});
      }
      if (::poll(p.data(), p.size(), 20) <= 0) continue;
      for (const pollfd& q : p) {
        if (q.revents == 0) continue;
        if (q.fd == lfd_) {
          const int in = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (in < 0 || client >= 0) {
            if (in >= 0) ::close(in);
            continue;
          }
          const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in sa{};
          sa.sin_family = AF_INET;
          sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          sa.sin_port = htons(target_);
          if (::connect(out, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(in);
            ::close(out);
            continue;
          }
          client = in;
          server = out;
          fds_ = {in, out};
          continue;
        }
        if (cut_.load()) break;
        const int to = q.fd == client ? server : client;
        char buf[16384];
        const ssize_t n = ::read(q.fd, buf, sizeof buf);
        if (n <= 0) {
          cut_.store(true);
          break;
        }
        if (q.fd == server && budget_.load() >= 0 && (budget_ -= n) < 0) {
          // The rest never arrives; the connections stay open and silent.
          cut_.store(true);
          break;
        }
        for (ssize_t off = 0; off < n;) {
          const ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
          if (w <= 0) break;
          off += w;
        }
      }
    }
  }

  uint16_t target_;
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fds_;
  std::atomic<int64_t> budget_{-1};
  std::atomic<bool> cut_{false};
  std::jthread thread_;
};

// A node with a clipboard in memory; with `mount` it also has virtual files
// mounted there, which write their list to that clipboard.
struct Peer {
  Peer(std::string name, std::string id, const fs::path& mount = {}, Disk* disk = nullptr)
      : clip(std::make_shared<FakeClipboard>()),
        files(mount.empty() ? nullptr : std::make_unique<VirtualFiles>(mount, OpsOf(clip))),
        node(std::move(name), std::move(id), [&](app::settings::Options& o) {
          app::testing::ClipPeerOptions(o, dir, clip, 10s);
          if (disk) app::testing::Fake(o).disk_free = [disk](const std::string&) { return disk->Ask(); };
          if (VirtualFiles* f = files.get()) {
            app::testing::Fake(o).virtual_clip = [f](std::shared_ptr<vfile::Set> set) {
              return f->Publish(std::move(set));
            };
            app::testing::Fake(o).virtual_held = [f] { return f->Held(); };
            app::testing::Fake(o).virtual_withdraw = [f](const std::shared_ptr<vfile::Set>& set) { f->Withdraw(set); };
          }
        }) {}
  static VirtualClipOps OpsOf(const std::shared_ptr<FakeClipboard>& c) {
    return VirtualClipOps{
        .write_files = [c](const std::vector<std::string>& p) { return c->WriteFiles(p); },
        .read_files = [c] { return c->ReadFiles(); },
        .held_gen = [] { return uint64_t{0}; },
    };
  }
  app::Node& N() { return *node.node; }
  testing_files::TempDir dir;
  std::shared_ptr<FakeClipboard> clip;
  std::unique_ptr<VirtualFiles> files;
  TestNode node;
};

class VirtualNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is missing: the FUSE tests are skipped";
  }
  fs::path MakeFile(const std::string& name, int64_t size, uint32_t seed) {
    const fs::path p = src.Path() / name;
    std::mt19937 gen(seed);
    std::string data(static_cast<size_t>(size), '\0');
    for (auto& c : data) c = static_cast<char>(gen());
    testing_files::WriteFile(p, data);
    return p;
  }
  // A copies `files`, the pointer goes to B, and B shows the offer.
  std::vector<std::string> Offer(Peer& a, Peer& b, const std::vector<fs::path>& files) {
    std::vector<std::string> paths;
    for (const auto& f : files) paths.push_back(f.string());
    a.clip->CopyFiles(paths);
    a.N().Clip().Flush(b.N().ID());
    EXPECT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }, 60s));
    EXPECT_EQ(a.N().Batches().OfferCount(), 1u);
    return b.clip->Files();
  }
  static base::Result<base::process::RunResult> Cp(const std::string& from, const fs::path& to) {
    base::process::RunOptions how;
    how.capture_output = false;
    how.timeout = 180s;
    return base::process::Run({"cp", from, to.string()}, how);
  }
  testing_files::TempDir src, out, mnt;
};

bool Link(Peer& a, Peer& b) {
  return app::testing::Linked(a.node, b.node) &&
         Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; });
}

TEST_F(VirtualNodes, AnOfferedCopyIsReadThroughTheMountWholeByConcurrentReaders) {
  Peer a("a", app::testing::kIdA);
  Peer b("b", app::testing::kIdB, mnt.Path() / "files");
  ASSERT_TRUE(a.node.node && b.node.node);
  b.node.Dial(a.node);
  ASSERT_TRUE(Link(a, b));
  const fs::path one = MakeFile("one.bin", 12 << 20, 1), two = MakeFile("two.bin", 12 << 20, 2);
  const auto shown = Offer(a, b, {one, two});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (mnt.Path() / "files" / "1" / "one.bin").string());
  // Three programs copy at once, two of them the same file.
  auto c1 = std::async(std::launch::async, [&] { return Cp(shown[0], out.Path() / "one.bin"); });
  auto c2 = std::async(std::launch::async, [&] { return Cp(shown[1], out.Path() / "two.bin"); });
  auto c3 = std::async(std::launch::async, [&] { return Cp(shown[1], out.Path() / "two-again.bin"); });
  for (auto* c : {&c1, &c2, &c3}) {
    auto r = c->get();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Ok());
  }
  EXPECT_EQ(Sha256(out.Path() / "one.bin"), Sha256(one));
  EXPECT_EQ(Sha256(out.Path() / "two.bin"), Sha256(two));
  EXPECT_EQ(Sha256(out.Path() / "two-again.bin"), Sha256(two));
  const fs::path lazy = b.dir.Path() / "stage" / "lazy";
  ASSERT_FALSE(fs::is_empty(lazy));
  // A new copy on A replaces the offer on B: the staged bytes go at once,
  // not only at some later start.
  a.clip->Copy("something else");
  ASSERT_TRUE(Eventually([&] { return b.clip->Text() == "something else"; }));
  EXPECT_TRUE(Eventually([&] { return fs::is_empty(lazy); }));
  b.files->Close();
}

TEST_F(VirtualNodes, AReadWaitsUntilItsBytesArrive) {
  Disk disk;
  Peer a("a", app::testing::kIdA);
  Peer b("b", app::testing::kIdB, mnt.Path() / "files", &disk);
  ASSERT_TRUE(a.node.node && b.node.node);
  b.node.Dial(a.node);
  ASSERT_TRUE(Link(a, b));
  const fs::path big = MakeFile("big.bin", app::files::kLazyMin, 3);
  const auto shown = Offer(a, b, {big});
  ASSERT_EQ(shown.size(), 1u);
  disk.Hold(true);
  const int64_t at = 5 << 20;
  auto read = std::async(std::launch::async, [&] {
    const int fd = ::open(shown[0].c_str(), O_RDONLY);
    if (fd < 0) return std::string("open failed");
    std::string buf(4096, '\0');
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    ::close(fd);
    if (n < 0) return std::string("read failed");
    buf.resize(static_cast<size_t>(n));
    return buf;
  });
  // The fetch reached B, but no byte can have been staged yet.
  ASSERT_TRUE(disk.WaitHeld());
  EXPECT_EQ(read.wait_for(0s), std::future_status::timeout);
  disk.Hold(false);
  EXPECT_EQ(read.get(), testing_files::ReadFile(big).substr(at, 4096));
  b.files->Close();
}

TEST_F(VirtualNodes, APeerThatVanishesMidReadFailsTheReadAndTheMountStillUnmounts) {
  Peer a("a", app::testing::kIdA);
  Peer b("b", app::testing::kIdB, mnt.Path() / "files");
  ASSERT_TRUE(a.node.node && b.node.node);
  CuttingRelay relay(static_cast<uint16_t>(a.node.node->Port()));
  b.node.DialAt(a.node, relay.Addr());
  ASSERT_TRUE(Link(a, b));
  const fs::path big = MakeFile("big.bin", 48 << 20, 4);
  const auto shown = Offer(a, b, {big});
  ASSERT_EQ(shown.size(), 1u);
  relay.Arm(4 << 20);
  auto r = Cp(shown[0], out.Path() / "big.bin");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Ok());
  EXPECT_TRUE(relay.Cut());
  b.files->Close();
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, all;
  while (std::getline(mounts, line)) all += line + "\n";
  EXPECT_EQ(all.find((mnt.Path() / "files").string() + " "), std::string::npos);
}

// Whatever A copies next, B's earlier set leaves its mount: not listed, and
// no longer opened by a program that still has its path. Each case starts
// from a large set of A's that B shows.
TEST_F(VirtualNodes, EveryNewCopyTakesTheEarlierSetOutOfTheMount) {
  struct Case {
    const char* what;
    std::function<void(Peer& a, Peer& b)> copy;
    std::function<bool(Peer& b)> arrived;  // B took the new copy in
  };
  const Case cases[] = {
      {"text", [](Peer& a, Peer&) { a.clip->Copy("newer text"); },
       [](Peer& b) { return b.clip->Text() == "newer text"; }},
      {"a small file, sent whole",
       [this](Peer& a, Peer& b) {
         a.clip->CopyFiles({MakeFile("small.txt", 16, 7).string()});
         a.N().Clip().Flush(b.N().ID());
       },
       [](Peer& b) { return b.clip->FileWrites() == 2; }},
      {"another large set",
       [this](Peer& a, Peer& b) {
         a.clip->CopyFiles({MakeFile("next.bin", app::files::kLazyMin, 8).string()});
         a.N().Clip().Flush(b.N().ID());
       },
       [](Peer& b) { return b.clip->FileWrites() == 2; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path mount = mnt.Path() / ("files-" + std::to_string(++n));
    Peer a("a", app::testing::kIdA);
    Peer b("b", app::testing::kIdB, mount);
    ASSERT_TRUE(a.node.node && b.node.node) << c.what;
    b.node.Dial(a.node);
    ASSERT_TRUE(Link(a, b)) << c.what;
    const auto shown = Offer(a, b, {MakeFile("first.bin", app::files::kLazyMin, 6)});
    ASSERT_EQ(shown.size(), 1u) << c.what;
    ASSERT_TRUE(fs::exists(shown[0])) << c.what;
    const auto listed = [&] {
      std::vector<std::string> names;
      std::error_code ec;
      for (fs::directory_iterator it(mount, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
      }
      return names;
    };
    ASSERT_EQ(listed(), std::vector<std::string>{"1"}) << c.what;

    c.copy(a, b);
    ASSERT_TRUE(Eventually([&] { return c.arrived(b); })) << c.what;
    EXPECT_TRUE(Eventually([&] {
      const auto names = listed();
      return std::find(names.begin(), names.end(), "1") == names.end();
    })) << c.what;
    EXPECT_TRUE(Eventually([&] {
      const int fd = ::open(shown[0].c_str(), O_RDONLY);
      if (fd >= 0) ::close(fd);
      return fd < 0;
    })) << c.what;
    b.files->Close();
  }
}

}  // namespace
}  // namespace platform
