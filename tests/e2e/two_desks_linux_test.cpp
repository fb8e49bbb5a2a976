// Two real nodes, each on a desktop of its own (two Xvfb servers), linked
// over loopback: the pointer pushed over the first desktop's edge moves the
// second desktop's pointer, keys and clicks made on the first arrive on the
// second, and the pointer comes home over the edge that faces the first.
// Copied text and files go across too: large files as virtual files that
// are fetched when a paste reads them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "e2e/node_setup_linux.h"
#include "e2e/spawned_linux.h"
#include "e2e/x_desk_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the nodes are sanitised and the machine may be loaded.
constexpr auto kLimit = 60s;
// How long control stays on the other computer after entering it before it
// may come back over the facing edge (with a margin).
constexpr auto kEntryGrace = 300ms;

bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = kLimit) {
  return WaitUntil(cond, limit);
}

std::string Text(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

class TwoDesks : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
    if (!XDesk::Available()) GTEST_SKIP() << "Xvfb is not installed";
    if (!ConfineNetwork()) GTEST_SKIP() << "cannot make a network namespace of its own";
    std::string tmpl = (fs::temp_directory_path() / "kp-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Different sizes: the crossing maps places between unlike screens.
    a_desk_ = XDesk::Start(dir_, "xvfb-a", 1280, 1024, kLimit);
    b_desk_ = XDesk::Start(dir_, "xvfb-b", 1600, 900, kLimit);
    ASSERT_TRUE(a_desk_ && b_desk_) << "Xvfb did not start (its log: " << dir_ << "/xvfb-*.log)" << FolderNote(dir_);
  }

  void TearDown() override {
    // The nodes before their displays: a node whose display went away first
    // may not stop cleanly.
    a_.reset();
    b_.reset();
    a_desk_.reset();
    b_desk_.reset();
    RemoveTestFolder(dir_);
  }

  // Starts the program as a console node on `desk` with the given settings.
  std::unique_ptr<Spawned> StartNode(const NodeSetup& n, const XDesk& desk, bool allow_xtest) {
    std::map<std::string, std::string> env{{"DISPLAY", desk.Name()}, {"KESTRELPASS_BACKEND", "x11"}};
    // The test drives this desktop with XTest; the capture must not take it
    // for the echo of its own injections.
    if (allow_xtest) env["KESTRELPASS_X11_ALLOW_XTEST"] = "1";
    return Spawned::Start(ConsoleNode(dir_, n.name, Settings(n), env));
  }

  // Whether alpha's capture reads the XTest input the test makes on its
  // desktop as the user's own.
  enum class XTestOnA { kRead, kIgnored };

  // Starts beta, to the right of alpha, and then alpha, each knowing the
  // other as a saved peer, and waits until both have linked by themselves.
  // Use under ASSERT_NO_FATAL_FAILURE.
  void StartLinkedPair(XTestOnA xtest) {
    const int a_port = FreePort(), b_port = FreePort();
    const NodeSetup alpha{"a1a1a1a1a1a1a1a1", "alpha", a_port, "b2b2b2b2b2b2b2b2", "beta", b_port, "right"};
    const NodeSetup beta{"b2b2b2b2b2b2b2b2", "beta", b_port, "a1a1a1a1a1a1a1a1", "alpha", a_port, "left"};
    b_ = StartNode(beta, *b_desk_, false);
    a_ = StartNode(alpha, *a_desk_, xtest == XTestOnA::kRead);
    ASSERT_TRUE(a_ && b_);
    ASSERT_TRUE(a_->AwaitOutput("✔ 'beta'와(과) 연결되었습니다.", kLimit)) << Said();
    ASSERT_TRUE(b_->AwaitOutput("✔ 'alpha'와(과) 연결되었습니다.", kLimit)) << Said();
  }

  // Both nodes stop cleanly when told to, with nothing for the sanitisers.
  void ExpectCleanStop() {
    EXPECT_EQ(a_->Stop(SIGTERM, kLimit), std::optional<int>(0)) << Said();
    EXPECT_EQ(b_->Stop(SIGTERM, kLimit), std::optional<int>(0)) << Said();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(Said().find(bad), std::string::npos) << Said();
    }
  }

  // What the nodes said, for failure messages.
  std::string Said() const {
    std::string s;
    if (a_) s += "\n--- alpha (" + a_desk_->Name() + ") ---\n" + a_->Output();
    if (b_) s += "\n--- beta (" + b_desk_->Name() + ") ---\n" + b_->Output();
    s += FolderNote(dir_);
    return s;
  }

  // Pushes A's pointer against A's right edge at height y with plain XTest
  // moves, relative and absolute, until control goes over, trying again
  // while the link settles. Any of these moves that the capture reads only
  // after it took the pointer happened on A and must count for nothing on B.
  bool PushRight(int y) {
    const int w = a_desk_->Width();
    const Point edge{w - 1, y};
    const auto until = Clock::now() + kLimit;
    while (Clock::now() < until) {
      a_desk_->MoveTo({w - 40, y});
      a_desk_->MoveBy(20, 0);
      a_desk_->MoveTo(edge);
      // Control went over when the capture takes A's pointer off the edge.
      if (WaitFor([&] { return a_desk_->Pointer() != edge; }, 5s)) return true;
    }
    return false;
  }

  // Moves A's pointer by (dx, dy) in small relative steps, each seen on B's
  // pointer, pixel for pixel, before the next one.
  bool MoveOnB(int dx, int dy) {
    const int steps = std::max(std::abs(dx), std::abs(dy)) / 20 + 1;
    Point want = b_desk_->Pointer();
    int done_x = 0, done_y = 0;
    for (int i = 1; i <= steps; ++i) {
      const int sx = dx * i / steps - done_x, sy = dy * i / steps - done_y;
      done_x += sx;
      done_y += sy;
      want = {want.x + sx, want.y + sy};
      a_desk_->MoveBy(sx, sy);
      if (!WaitFor([&] { return b_desk_->Pointer() == want; })) {
        ADD_FAILURE() << "B's pointer at " << Text(b_desk_->Pointer()) << ", expected " << Text(want);
        return false;
      }
    }
    return true;
  }

  fs::path dir_;
  std::unique_ptr<XDesk> a_desk_, b_desk_;
  std::unique_ptr<Spawned> a_, b_;
};

TEST_F(TwoDesks, InputCrossesToTheNeighbourAndComesHome) {
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair(XTestOnA::kRead));
  ASSERT_TRUE(a_desk_->Record());
  ASSERT_TRUE(b_desk_->Record());

  // Over the right edge: B's pointer appears at B's left edge, at the same
  // fraction of the height, and A's pointer is parked in A's centre.
  const int wa = a_desk_->Width(), ha = a_desk_->Height(), hb = b_desk_->Height();
  const int y_a = 512;
  ASSERT_TRUE(PushRight(y_a)) << Said();
  const auto crossed = Clock::now();
  EXPECT_TRUE(a_->AwaitOutput("▶ 'beta' 화면으로 이동", kLimit)) << Said();
  const int y_b = static_cast<int>((y_a + 0.5) * hb / ha);
  ASSERT_TRUE(WaitFor([&] {
    const Point p = b_desk_->Pointer();
    return p.x == 1 && std::abs(p.y - y_b) <= 1;
  })) << "B's pointer at "
      << Text(b_desk_->Pointer()) << Said();
  const Point park{wa / 2, ha / 2};
  EXPECT_TRUE(WaitFor([&] { return a_desk_->Pointer() == park; }))
      << "A's pointer at " << Text(a_desk_->Pointer()) << Said();

  // A's motion drives B's pointer, step for step.
  ASSERT_TRUE(MoveOnB(150, 40)) << Said();
  const Point on_b = b_desk_->Pointer();

  // Keys typed on A arrive on B, in order, with Shift, and none stays on A.
  const std::string text = "Hello, beta! 1+2=3\n";
  a_desk_->Type(text);
  EXPECT_TRUE(WaitFor([&] { return b_desk_->Typed().size() >= text.size(); }))
      << "B got \"" << b_desk_->Typed() << "\"" << Said();
  EXPECT_EQ(b_desk_->Typed(), text);
  EXPECT_EQ(a_desk_->KeyPresses(), 0) << "A's window got \"" << a_desk_->Typed() << "\"";

  // So do clicks and wheel notches: left, right, one notch up, one down.
  for (unsigned button : {1u, 3u, 4u, 5u}) a_desk_->Click(button);
  EXPECT_TRUE(WaitFor([&] { return b_desk_->Clicks() == "1 3 4 5"; }))
      << "B got clicks \"" << b_desk_->Clicks() << "\"";
  EXPECT_EQ(a_desk_->Clicks(), "");

  // Back over B's left edge, the side that faces A: A's pointer comes out at
  // A's right edge, at the same fraction of the height, and B's pointer stays.
  ASSERT_TRUE(MoveOnB(-(on_b.x - 1), 0)) << Said();
  // Control stays on B for a moment after the entry, whatever the motion;
  // the entry came before it was seen here, so this wait covers it.
  std::this_thread::sleep_until(crossed + kEntryGrace);
  a_desk_->MoveBy(-20, 0);
  ASSERT_TRUE(a_->AwaitOutput("◀ 이 PC로 돌아옴", kLimit)) << Said();
  const int home_y = static_cast<int>((on_b.y + 0.5) * ha / hb);
  EXPECT_TRUE(WaitFor([&] {
    const Point p = a_desk_->Pointer();
    return p.x == wa - 3 && std::abs(p.y - home_y) <= 1;
  })) << "A's pointer at "
      << Text(a_desk_->Pointer()) << ", expected about " << Text({wa - 3, home_y}) << Said();
  EXPECT_EQ(b_desk_->Pointer(), (Point{1, on_b.y}));

  // At home, input stays on A.
  a_desk_->Type("home\n");
  EXPECT_TRUE(WaitFor([&] { return a_desk_->Typed() == "home\n"; })) << "A's window got \"" << a_desk_->Typed() << "\"";
  a_desk_->MoveTo({300, 200});
  EXPECT_TRUE(WaitFor([&] { return a_desk_->Pointer() == Point{300, 200}; }));
  EXPECT_EQ(b_desk_->Typed(), text);
  EXPECT_EQ(b_desk_->Clicks(), "1 3 4 5");
  EXPECT_EQ(b_desk_->Pointer(), (Point{1, on_b.y}));

  ExpectCleanStop();
}

TEST_F(TwoDesks, TextCopiedOnOneDeskIsPastedOnTheOther) {
  if (!HasXclip()) GTEST_SKIP() << "xclip is not installed";
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair(XTestOnA::kIgnored));

  const std::string there = "복사 to beta: ünïcode, tabs\t and lines\nend";
  ASSERT_TRUE(Xclip(*a_desk_, "", there)) << "xclip failed on A";
  EXPECT_TRUE(WaitFor([&] { return Xclip(*b_desk_, "", std::nullopt) == there; }))
      << "B pastes \"" << Xclip(*b_desk_, "", std::nullopt).value_or("?") << "\"" << Said();
  EXPECT_TRUE(b_->AwaitOutput("'alpha'에서 복사한 글자", kLimit)) << Said();

  const std::string back = "and back to alpha";
  ASSERT_TRUE(Xclip(*b_desk_, "", back)) << "xclip failed on B";
  EXPECT_TRUE(WaitFor([&] { return Xclip(*a_desk_, "", std::nullopt) == back; }))
      << "A pastes \"" << Xclip(*a_desk_, "", std::nullopt).value_or("?") << "\"" << Said();
  // Each text was taken once, and neither went back where it came from.
  EXPECT_TRUE(a_->AwaitOutput("'beta'에서 복사한 글자", kLimit)) << Said();
  EXPECT_EQ(Count(a_->Output(), "에서 복사한 글자"), 1u) << Said();
  EXPECT_EQ(Count(b_->Output(), "에서 복사한 글자"), 1u) << Said();

  ExpectCleanStop();
}

// The path of the first file of a text/uri-list ("" when there is none).
std::string FirstUriPath(const std::string& list) {
  const std::string prefix = "file://";
  const size_t at = list.find(prefix);
  if (at == std::string::npos) return "";
  const size_t end = list.find_first_of("\r\n", at);
  return list.substr(at + prefix.size(), end == std::string::npos ? std::string::npos : end - at - prefix.size());
}

// The files on a desktop's clipboard as a text/uri-list ("" when none).
std::string ClipFiles(const XDesk& desk) {
  const std::string cmd = "DISPLAY=" + desk.Name() + " xclip -selection clipboard -t text/uri-list -o 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// A large file copied on A is only offered when the pointer goes to B; B
// shows it as virtual files on its clipboard, and a paste there, which
// reads them, fetches the bytes from A.
TEST_F(TwoDesks, FilesCopiedOnOneDeskArePastedOnTheOtherWhenRead) {
  if (!HasXclip()) GTEST_SKIP() << "xclip is not installed";
  if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse: virtual files cannot be mounted here";
  if (std::system("command -v fusermount3 >/dev/null 2>&1 || command -v "
                  "fusermount >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "fusermount is not installed: virtual files cannot be mounted here";
  }
  ASSERT_NO_FATAL_FAILURE(StartLinkedPair(XTestOnA::kRead));

  // 24 MiB, sparse, with a marked end: large enough to be offered.
  const fs::path big = dir_ / "copied" / "big.bin";
  fs::create_directories(big.parent_path());
  constexpr int64_t kSize = int64_t{24} << 20;
  {
    std::ofstream f(big, std::ios::binary);
    f.seekp(kSize - 4);
    f << "tail";
  }
  const std::string copy = "DISPLAY=" + a_desk_->Name() + " xclip -selection clipboard -t text/uri-list -i";
  FILE* p = popen(copy.c_str(), "w");
  ASSERT_NE(p, nullptr);
  const std::string uri = "file://" + big.string() + "\r\n";
  fwrite(uri.data(), 1, uri.size(), p);
  ASSERT_EQ(pclose(p), 0) << "xclip failed on A";
  // The copy is handed over when the pointer crosses: on a loaded machine A
  // may notice it only after a push made at once, and then holds it for the
  // next crossing. Its log says when it has it.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream log(dir_ / "alpha" / "kestrelpass.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("클립보드: 파일 1개 복사됨") != std::string::npos;
  })) << Said();

  // The pointer goes to B: the copy is offered there, not sent.
  ASSERT_TRUE(PushRight(512)) << Said();
  std::string pasted;
  ASSERT_TRUE(WaitFor([&] {
    pasted = FirstUriPath(ClipFiles(*b_desk_));
    return !pasted.empty() && fs::path(pasted).filename() == "big.bin";
  })) << "B's clipboard holds \""
      << ClipFiles(*b_desk_) << "\"" << Said();
  EXPECT_EQ(pasted.find(dir_.string() + "/beta/tmp/KestrelPass-clipboard"), 0u)
      << pasted << ": not in B's virtual files";
  EXPECT_EQ(b_->Output().find("'alpha'에서 복사한 big.bin을(를) 받았습니다."), std::string::npos) << Said();

  // The user presses Ctrl+V (on A's keyboard, so on B); this system leaves
  // the chord to the program in front, which reads the pasted file: its
  // bytes come from A now, whole.
  constexpr unsigned kControlL = 37,
                     kV = 55;  // the keycodes of Xvfb's default map
  a_desk_->Key(kControlL, true);
  a_desk_->Key(kV, true);
  a_desk_->Key(kV, false);
  a_desk_->Key(kControlL, false);
  std::ifstream in(pasted, std::ios::binary);
  ASSERT_TRUE(in) << pasted << Said();
  std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(static_cast<int64_t>(got.size()), kSize) << Said();
  EXPECT_EQ(got.substr(got.size() - 4), "tail");
  EXPECT_EQ(got.find_first_not_of('\0'), static_cast<size_t>(kSize - 4));

  ExpectCleanStop();
}

}  // namespace
}  // namespace e2e
