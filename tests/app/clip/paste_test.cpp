// The peer's clipboard offer held here and the paste chord intercepted for
// it: real nodes over loopback with clipboards in memory and recording
// injectors, a copied batch fetched only when the user pastes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/clip_peer.h"
#include "app/files/batch.h"
#include "app/harness.h"
#include "app/held_disk.h"
#include "app/values.h"
#include "base/clock.h"
#include "fakes/fake_clipboard.h"
#include "fakes/files.h"
#include "keymap/usage.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using fakes::FakeClipboard;

using Disk = app::testing::HeldDisk;

// What a peer node is given, beyond a clipboard in memory.
struct Setup {
  bool lazy = false;           // intercepts the paste chord
  std::string os = "linux";    // the computer's system word
  bool virtual_files = false;  // virtual clipboard files that work
  Disk* disk = nullptr;
  std::function<void(settings::Options&)> more = {};
};

struct Peer {
  Peer(std::string name, std::string id, Setup s = {})
      : clip(std::make_shared<FakeClipboard>()), node(std::move(name), std::move(id), [this, s](settings::Options& o) {
          ClipPeerOptions(o, dir, clip, 10s);
          o.OS = s.os;
          Fake(o).lazy_paste = s.lazy;
          o.Timing.paste_settle = 10ms;
          if (s.disk) Fake(o).disk_free = [d = s.disk](const std::string&) { return d->Ask(); };
          if (s.virtual_files) {
            Fake(o).virtual_clip = [this](std::shared_ptr<vfile::Set>) -> base::Result<void> {
              placed.fetch_add(1);
              return {};
            };
            Fake(o).virtual_held = [] { return true; };
          }
          if (s.more) s.more(o);
        }) {}
  Node& N() { return *node.node; }
  TempDir dir;
  std::atomic<int> placed{0};
  std::shared_ptr<FakeClipboard> clip;
  TestNode node;
};

void Link2(Peer& a, Peer& b) {
  a.node.Dial(b.node);
  ASSERT_TRUE(Linked(a.node, b.node));
  ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; }));
}

input::Key K(uint32_t usage) { return input::Key{.usage = usage}; }

std::string KeyLine(uint32_t usage, bool down) {
  return fakes::RecordingInjector::Call{.kind = fakes::RecordingInjector::Kind::Key, .key = K(usage), .down = down}
      .Line();
}

const std::string kCtrlDown = KeyLine(keymap::kLeftCtrl, true);
const std::string kCtrlUp = KeyLine(keymap::kLeftCtrl, false);
const std::string kVDown = KeyLine(keymap::kV, true);
const std::string kVUp = KeyLine(keymap::kV, false);

class Paste : public ::testing::Test {
 protected:
  // A sparse file whose last bytes say which it is.
  fs::path Make(const std::string& name, int64_t size) {
    const fs::path p = src.Path() / name;
    std::ofstream f(p, std::ios::binary);
    f.seekp(size - 4);
    f << name.substr(0, 4);
    return p;
  }
  static bool SameFile(const std::string& got, const fs::path& want) {
    const auto size = fs::file_size(want);
    return fs::file_size(got) == size &&
           testing_files::ReadFile(got).substr(size - 4) == want.filename().string().substr(0, 4);
  }
  // A copies a batch large enough to be offered and hands it to B.
  static std::shared_ptr<clip::ClipOffer> Offer(Peer& a, Peer& b, const fs::path& f) {
    const auto before = b.N().Clip().OfferNow();
    a.clip->CopyFiles({f.string()});
    a.N().Clip().Flush(b.N().ID());
    std::shared_ptr<clip::ClipOffer> got;
    EXPECT_TRUE(Eventually([&] {
      got = b.N().Clip().OfferNow();
      return got && got != before;
    }));
    return got;
  }
  TempDir src;
};

// The user holds Ctrl and presses V twice while the first paste is still
// being fetched: the offer is fetched once, its files are put on the
// clipboard, and the chord is pressed again with the user's Ctrl left down.
TEST_F(Paste, ChordIsHeldBackFetchedOnceAndPressedAgainWithCtrlStillDown) {
  Disk disk;
  Peer a("a", kIdA), b("b", kIdB, {.lazy = true, .disk = &disk});
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  const fs::path f = Make("big.bin", files::kLazyMin);
  auto offer = Offer(a, b, f);
  ASSERT_TRUE(offer);
  // Nothing is fetched before the paste.
  EXPECT_TRUE(a.N().Batches().TransferList().empty());
  EXPECT_EQ(b.clip->FileWrites(), 0);

  core::Controller& ctrl = b.N().Ctrl();
  disk.Hold(true);
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kLeftCtrl), true));
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), true));
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), false));
  ASSERT_TRUE(disk.WaitHeld());
  EXPECT_TRUE(b.N().Paste().Pasting());
  // The second chord is swallowed and asks for nothing more.
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), true));
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), false));
  disk.Release();

  ASSERT_TRUE(b.node.injector->WaitForCount(3, 60s));
  ASSERT_TRUE(Eventually([&] { return !b.N().Paste().Pasting(); }));
  EXPECT_EQ(b.node.injector->Lines(), (std::vector<std::string>{kCtrlDown, kVDown, kVUp}));
  EXPECT_TRUE(ctrl.HoldsLocalKey(keymap::kLeftCtrl));
  // The clipboard task writes the files on its own task.
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
  ASSERT_EQ(b.clip->Files().size(), 1u);
  EXPECT_TRUE(SameFile(b.clip->Files()[0], f));
  EXPECT_EQ(b.N().Clip().OfferNow(), nullptr);

  // The offer is gone: the next chord goes to the system as it is.
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kV), true));
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kV), false));
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kLeftCtrl), false));
  EXPECT_TRUE(
      Eventually([&] { return a.N().Batches().TransferList().empty() && b.N().Batches().TransferList().empty(); }));
  EXPECT_EQ(b.clip->FileWrites(), 1);
  EXPECT_EQ(b.node.injector->Count(), 3u);
}

// A peer that controls B presses Ctrl+V: the V press and its release are
// not injected, Ctrl is; after the fetch B presses the whole chord itself.
TEST_F(Paste, ChordFromAControllingPeerIsSwallowedAndPressedAfterTheFetch) {
  Disk disk;
  Peer a("a", kIdA), b("b", kIdB, {.lazy = true, .disk = &disk});
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  const fs::path f = Make("big.bin", files::kLazyMin);
  ASSERT_TRUE(Offer(a, b, f));
  core::Controller& ctrl = a.N().Ctrl();
  ASSERT_TRUE(EnterOverTheLeftEdge(ctrl));
  ASSERT_TRUE(b.node.injector->WaitForCount(1, 10s));
  b.node.injector->Clear();

  disk.Hold(true);
  ctrl.OnKey(K(keymap::kLeftCtrl), true);
  ctrl.OnKey(K(keymap::kV), true);
  ASSERT_TRUE(disk.WaitHeld());
  // The key repeats while held; the repeats are dropped with the press.
  for (int i = 0; i < 3; ++i) {
    proto::Msg repeat;
    repeat.type = proto::TKey;
    repeat.key = K(keymap::kV);
    repeat.down = true;
    ASSERT_TRUE(a.node.LinkTo(b.node)->Send(repeat));
  }
  // The user lets go before the files are there.
  ctrl.OnKey(K(keymap::kV), false);
  ctrl.OnKey(K(keymap::kLeftCtrl), false);
  Barrier(a.node, b.node);
  disk.Release();
  ASSERT_TRUE(b.node.injector->WaitForCount(6, 60s));
  ASSERT_TRUE(Eventually([&] { return !b.N().Paste().Pasting(); }));
  EXPECT_EQ(b.node.injector->Lines(), (std::vector<std::string>{kCtrlDown, kCtrlUp, kCtrlDown, kVDown, kVUp, kCtrlUp}));
  // The clipboard task writes the files on its own task.
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
  EXPECT_TRUE(SameFile(b.clip->Files().at(0), f));

  // With no offer any more, the peer's Ctrl+V is injected whole.
  b.node.injector->Clear();
  for (auto [usage, down] : {std::pair{keymap::kLeftCtrl, true}, std::pair{keymap::kV, true},
                             std::pair{keymap::kV, false}, std::pair{keymap::kLeftCtrl, false}}) {
    ctrl.OnKey(K(usage), down);
  }
  ASSERT_TRUE(b.node.injector->WaitForCount(4, 10s));
  EXPECT_EQ(b.node.injector->Lines(), (std::vector<std::string>{kCtrlDown, kVDown, kVUp, kCtrlUp}));
}

// A new copy replaces the offer before the paste: the paste brings the
// newer files, and late clears of the older offer leave the newer one.
TEST_F(Paste, AReplacedOfferIsNeverPastedNorClearedLate) {
  Disk disk;
  Peer a("a", kIdA), b("b", kIdB, {.lazy = true, .disk = &disk});
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  auto first = Offer(a, b, Make("one.bin", files::kLazyMin));
  const fs::path second_file = Make("two.bin", files::kLazyMin + 8);
  auto second = Offer(a, b, second_file);
  ASSERT_TRUE(first && second);
  ASSERT_NE(first->seq, second->seq);
  b.N().Clip().ClearOffer(first);
  b.N().Clip().DropOffer(a.N().ID(), first->seq);
  b.N().Clip().DropOffer(kIdC, second->seq);  // the right Seq from another peer
  ASSERT_EQ(b.N().Clip().OfferNow(), second);

  core::Controller& ctrl = b.N().Ctrl();
  disk.Hold(true);
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kLeftCtrl), true));
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), true));
  ASSERT_TRUE(disk.WaitHeld());
  // The user lets go before the files are there.
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), false));
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kLeftCtrl), false));
  disk.Release();
  ASSERT_TRUE(b.node.injector->WaitForCount(4, 60s));
  // The clipboard task writes the files on its own task.
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
  ASSERT_EQ(b.clip->Files().size(), 1u);
  EXPECT_EQ(fs::path(b.clip->Files()[0]).filename(), "two.bin");
  EXPECT_TRUE(SameFile(b.clip->Files()[0], second_file));
  // Ctrl was let go meanwhile: the node's chord releases its own Ctrl.
  EXPECT_EQ(b.node.injector->Lines(), (std::vector<std::string>{kCtrlDown, kVDown, kVUp, kCtrlUp}));
}

// The sender copies something else: the offer is forgotten here, and its
// virtual files are taken off the clipboard while they still own it.
TEST_F(Paste, AWithdrawnOfferTakesItsVirtualFilesOffTheClipboard) {
  Peer a("a", kIdA), b("b", kIdB, {.virtual_files = true});
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  auto offer = Offer(a, b, Make("big.bin", files::kLazyMin));
  ASSERT_TRUE(offer);
  ASSERT_TRUE(Eventually([&] { return offer->placed.load(); }));
  EXPECT_EQ(b.placed.load(), 1);
  ASSERT_TRUE(offer->set);
  EXPECT_EQ(b.clip->TextWrites(), 0);
  // Without interception the chord is the platform's: virtual files paste.
  EXPECT_FALSE(b.N().Paste().KeyDown(K(keymap::kV), true, false));

  // A small copy on A, never handed over: only the withdrawal reaches B.
  a.clip->CopyFiles({Make("small.txt", 100).string()});
  ASSERT_TRUE(Eventually([&] { return b.N().Clip().OfferNow() == nullptr; }));
  ASSERT_TRUE(Eventually([&] { return b.clip->TextWrites() == 1; }));
  EXPECT_EQ(b.clip->Text(), "");
  EXPECT_EQ(b.clip->FileWrites(), 0);
}

// A batch pushed to the clipboard, received in full, is newer than an
// offer held from another peer.
TEST_F(Paste, APushedClipboardBatchClearsTheHeldOffer) {
  Peer a("a", kIdA), b("b", kIdB, {.lazy = true}), c("c", kIdC);
  ASSERT_TRUE(a.node.node && b.node.node && c.node.node);
  Link2(a, b);
  Link2(c, b);
  ASSERT_TRUE(Offer(a, b, Make("big.bin", files::kLazyMin)));
  const fs::path small = Make("small.txt", 100);
  ASSERT_TRUE(c.N().Batches().SendFiles(b.N().ID(), {small.string()}, files::kPurposeClip));
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
  EXPECT_EQ(b.N().Clip().OfferNow(), nullptr);
  EXPECT_FALSE(b.N().Paste().KeyDown(K(keymap::kV), true, false));
}

// The offering peer has gone: the paste is not held up, the offer is
// cleared and the chord pressed at once for what the clipboard holds.
TEST_F(Paste, WithoutALinkTheChordIsPressedAtOnce) {
  Peer a("a", kIdA), b("b", kIdB, {.lazy = true});
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  ASSERT_TRUE(Offer(a, b, Make("big.bin", files::kLazyMin)));
  a.node.Stop();
  ASSERT_TRUE(Eventually([&] {
    auto l = b.node.LinkTo(a.node);
    return !l || l->IsDone();
  }));
  // The offer outlives the link.
  ASSERT_NE(b.N().Clip().OfferNow(), nullptr);
  core::Controller& ctrl = b.N().Ctrl();
  EXPECT_FALSE(ctrl.OnKey(K(keymap::kLeftCtrl), true));
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), true));
  ASSERT_TRUE(b.node.injector->WaitForCount(3, 10s));
  ASSERT_TRUE(Eventually([&] { return !b.N().Paste().Pasting(); }));
  EXPECT_TRUE(ctrl.OnKey(K(keymap::kV), false));
  EXPECT_EQ(b.node.injector->Lines(), (std::vector<std::string>{kCtrlDown, kVDown, kVUp}));
  EXPECT_EQ(b.N().Clip().OfferNow(), nullptr);
  EXPECT_EQ(b.clip->FileWrites(), 0);
}

// Which key presses are held back, on one node per system word. Every
// intercepted case finds no link (the offer names no linked peer), so it
// ends at once with the chord pressed and the offer cleared.
TEST(PasteChord, OnlyTheCompleteChordForARecentOfferIsHeldBack) {
  base::FakeClock clock;
  std::atomic<int> front{-1};  // -1: the front window cannot be asked
  auto make = [&](std::string os, bool lazy) {
    return std::make_unique<TestNode>("b", kIdB, [&clock, &front, os, lazy](settings::Options& o) {
      o.OS = os;
      Fake(o).lazy_paste = lazy;
      o.Clock = &clock;
      o.Timing.paste_settle = 0ms;
      Fake(o).virtual_front = [&front] { return front.load() == 1; };
    });
  };
  auto linux_node = make("linux", true);
  auto mac = make("darwin", true);
  auto off = make("linux", false);
  ASSERT_TRUE(linux_node->node && mac->node && off->node);
  const base::Duration hour = 1h;

  struct Case {
    const char* name;
    TestNode* node;
    uint32_t key;
    bool ctrl, meta;
    base::Duration age;
    bool placed;  // the offer's virtual files are on the clipboard
    int front;    // what the front window answers (-1: not asked)
    bool held;
  } cases[] = {
      {"Ctrl+V", linux_node.get(), keymap::kV, true, false, 0ms, false, -1, true},
      {"Ctrl+Win+V", linux_node.get(), keymap::kV, true, true, 0ms, false, -1, false},
      {"Win+V", linux_node.get(), keymap::kV, false, true, 0ms, false, -1, false},
      {"V alone", linux_node.get(), keymap::kV, false, false, 0ms, false, -1, false},
      {"Ctrl+C", linux_node.get(), keymap::Kb(0x06), true, false, 0ms, false, -1, false},
      {"exactly an hour old", linux_node.get(), keymap::kV, true, false, hour, false, -1, true},
      {"an hour and 1 ms old", linux_node.get(), keymap::kV, true, false, hour + 1ms, false, -1, false},
      {"virtual, front pastes them", linux_node.get(), keymap::kV, true, false, 0ms, true, 1, false},
      {"virtual, front cannot", linux_node.get(), keymap::kV, true, false, 0ms, true, 0, true},
      {"Command+V on a Mac", mac.get(), keymap::kV, false, true, 0ms, false, -1, true},
      {"Ctrl+Command+V on a Mac", mac.get(), keymap::kV, true, true, 0ms, false, -1, true},
      {"Ctrl+V on a Mac", mac.get(), keymap::kV, true, false, 0ms, false, -1, false},
      {"interception off", off.get(), keymap::kV, true, false, 0ms, false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node& n = *c.node->node;
    c.node->injector->Clear();
    front.store(c.front);
    auto offer = std::make_shared<clip::ClipOffer>();
    offer->peer_id = kIdA;
    offer->peer = "a";
    offer->seq = 7;
    offer->list.total = 1;
    offer->at = clock.Now() - c.age;
    offer->placed.store(c.placed);
    n.Clip().SetOffer(offer);
    EXPECT_EQ(n.Paste().KeyDown(K(c.key), c.ctrl, c.meta), c.held);
    if (!c.held) {
      EXPECT_EQ(n.Clip().OfferNow(), offer);
      EXPECT_FALSE(n.Paste().Pasting());
      continue;
    }
    ASSERT_TRUE(c.node->injector->WaitForCount(4, 10s));
    ASSERT_TRUE(Eventually([&] { return !n.Paste().Pasting(); }));
    const uint32_t mod = n.Opts().OS == "darwin" ? keymap::kLeftMeta : keymap::kLeftCtrl;
    EXPECT_EQ(c.node->injector->Lines(),
              (std::vector<std::string>{KeyLine(mod, true), kVDown, kVUp, KeyLine(mod, false)}));
    EXPECT_EQ(n.Clip().OfferNow(), nullptr);
  }
  // No offer: nothing to hold back.
  EXPECT_FALSE(linux_node->node->Paste().KeyDown(K(keymap::kV), true, false));
}

// An immediate fetch refuses a total above 4 GiB and asks for one of
// exactly 4 GiB (which the peer here does not know, so it is refused there).
TEST_F(Paste, AnImmediateFetchStopsAboveFourGibibytes) {
  Lines lines;
  Peer a("a", kIdA), b("b", kIdB, {.lazy = true});
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  struct Case {
    int64_t total;
    uint32_t seq;
    bool asked;
  } cases[] = {{files::kMaxClipFiles, 901, true}, {files::kMaxClipFiles + 1, 902, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    auto offer = std::make_shared<clip::ClipOffer>();
    offer->peer_id = a.N().ID();
    offer->peer = "a";
    offer->seq = c.seq;
    offer->list.purpose = files::kPurposeClip;
    offer->list.items = {proto::FileItem{.path = "huge.bin", .size = c.total}};
    offer->list.total = c.total;
    const auto asked = b.N().Clip().FetchNow(offer);
    EXPECT_EQ(asked.has_value(), c.asked);
    auto in = b.node.LinkTo(a.node);
    if (c.asked) {
      const base::Error refused(std::string(i18n::T("보낼 파일이 더 이상 없습니다(다시 복사하세요)")));
      EXPECT_TRUE(lines.WaitFor(i18n::Tf("⚠ '%s'에서 복사한 파일을 받지 못했습니다: %v", "a", refused)));
      EXPECT_TRUE(in->Files().Fetches()->WasFetched(c.seq));
    } else {
      EXPECT_TRUE(lines.Has(i18n::Tf("⚠ '%s'에서 복사한 %s은(는) 크기 제한을 초과하여(%s) 받지 않았습니다.", "a",
                                     files::ListName(offer->list), files::SizeText(c.total))));
      EXPECT_FALSE(in->Files().Fetches()->WasFetched(c.seq));
    }
  }
  EXPECT_EQ(b.clip->FileWrites(), 0);
}

// The folder paste, on a platform that names the front file manager's
// folder: the files go straight there and the chord is not pressed; when
// the folder cannot be had, the paste goes through the clipboard.
TEST_F(Paste, AFolderPasteFetchesIntoTheFrontFolder) {
  struct Case {
    const char* name;
    bool folder_known;
  } cases[] = {{"folder", true}, {"folder unknown", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    Peer a("a", kIdA), b("b", kIdB, {.lazy = true, .more = [&](settings::Options&o) {
                                       Fake(o).front_app = [] { return std::string("com.apple.finder"); };
                                       Fake(o).finder_folder = [&]() -> base::Result<std::string> {
                                         if (!c.folder_known) return base::Fail(base::Error("no window"));
                                         return folder.Path().string();
                                       };
                                     }});
    ASSERT_TRUE(a.node.node && b.node.node);
    Link2(a, b);
    const fs::path f = Make("big.bin", files::kLazyMin);
    // A file of that name is there already: it stays, the paste takes a
    // free name beside it.
    std::ofstream(folder.Path() / "big.bin") << "mine";
    auto offer = Offer(a, b, f);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(b.N().Paste().KeyDown(K(keymap::kV), true, false));
    ASSERT_TRUE(Eventually([&] { return !b.N().Paste().Pasting(); }, 60s));
    if (c.folder_known) {
      EXPECT_EQ(testing_files::ReadFile((folder.Path() / "big.bin").string()), "mine");
      const fs::path placed = folder.Path() / "big (1).bin";
      ASSERT_TRUE(fs::exists(placed));
      EXPECT_TRUE(SameFile(placed.string(), f));
      EXPECT_EQ(b.node.injector->Count(), 0u);
      EXPECT_EQ(b.clip->FileWrites(), 0);
      EXPECT_EQ(b.N().Clip().OfferNow(), offer);
    } else {
      ASSERT_TRUE(b.node.injector->WaitForCount(4, 10s));
      EXPECT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
      EXPECT_EQ(b.N().Clip().OfferNow(), nullptr);
      EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);
    }
  }
}

}  // namespace
}  // namespace app
