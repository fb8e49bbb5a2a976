// Clipboard sharing between real nodes over loopback, each with a clipboard
// in memory: text goes to every sharing peer and never comes back, copied
// files go to a peer when the pointer goes there, and large batches are
// offered and fetched instead of pushed.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/clip_peer.h"
#include "app/files/batch.h"
#include "app/files/offers.h"
#include "app/harness.h"
#include "app/held_disk.h"
#include "app/values.h"
#include "fakes/fake_clipboard.h"
#include "fakes/files.h"
#include "proto/split.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using fakes::FakeClipboard;

using Disk = HeldDisk;

struct Peer {
  explicit Peer(std::string name, std::string id, bool lag = false, bool virtual_files = false,
                base::Duration fetch_timeout = std::chrono::seconds(15), Disk* disk = nullptr,
                std::function<void(settings::Options&)> more = {})
      : clip(std::make_shared<FakeClipboard>(lag)),
        node(std::move(name), std::move(id), [this, virtual_files, fetch_timeout, disk, more](settings::Options& o) {
          if (disk) {
            // Offers are fetched only when asked for (as a paste would).
            Fake(o).lazy_paste = true;
            Fake(o).disk_free = [disk](const std::string&) { return disk->Ask(); };
          }
          ClipPeerOptions(o, dir, clip, 5s);
          o.Timing.fetch_timeout = fetch_timeout;
          // A platform that has virtual files, so it accepts clipboard
          // offers, but whose clipboard refuses them here: each offer is
          // then fetched at once.
          if (virtual_files) {
            Fake(o).virtual_clip = [](std::shared_ptr<vfile::Set>) -> base::Result<void> {
              return base::Fail(base::Error("virtual files refused"));
            };
          }
          if (more) more(o);
        }) {}
  Node& N() { return *node.node; }
  TempDir dir;
  std::shared_ptr<FakeClipboard> clip;
  TestNode node;
};

bool TextIs(Peer& p, const std::string& text) {
  return Eventually([&] { return p.clip->Text() == text; });
}

void Link2(Peer& a, Peer& b) {
  a.node.Dial(b.node);
  ASSERT_TRUE(Linked(a.node, b.node));
  ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->PeerClip() && b.node.LinkTo(a.node)->PeerClip(); }));
}

TEST(ClipShare, TextGoesBothWaysAndNeverEchoes) {
  // The receiving side's change number may move only after its write.
  for (bool lag : {false, true}) {
    SCOPED_TRACE(lag ? "lagging change number" : "prompt change number");
    Lines lines;
    Peer a("a", kIdA), b("b", kIdB, lag);
    ASSERT_TRUE(a.node.node && b.node.node);
    Link2(a, b);

    a.clip->Copy("안녕 hello");
    ASSERT_TRUE(TextIs(b, "안녕 hello"));
    EXPECT_EQ(b.clip->TextWrites(), 1);
    EXPECT_TRUE(lines.WaitFor(i18n::Tf("'%s'에서 복사한 글자(%d자)를 받았습니다.", "a", 8)));
    // B looks at its own write, late or not, and does not send it on.
    ASSERT_TRUE(Eventually([&] { return b.clip->Settled(); }));
    b.clip->Copy("back");
    ASSERT_TRUE(TextIs(a, "back"));
    EXPECT_EQ(b.N().Clip().LastSeq(), 1u);
    EXPECT_EQ(a.N().Clip().LastSeq(), 1u);
    EXPECT_EQ(a.clip->TextWrites(), 1);
    // Copying the same text again sends nothing; an empty text is a text.
    a.clip->Copy("back");
    a.clip->Copy("");
    ASSERT_TRUE(TextIs(b, ""));
    EXPECT_EQ(a.N().Clip().LastSeq(), 2u);
  }
}

TEST(ClipShare, ThreeComputersKeepInStepWithoutARing) {
  Peer a("a", kIdA), b("b", kIdB, true), c("c", kIdC, true);
  ASSERT_TRUE(a.node.node && b.node.node && c.node.node);
  Link2(a, b);
  Link2(a, c);
  Link2(b, c);
  a.clip->Copy("ring");
  ASSERT_TRUE(TextIs(b, "ring"));
  ASSERT_TRUE(TextIs(c, "ring"));
  ASSERT_TRUE(Eventually([&] { return b.clip->Settled() && c.clip->Settled(); }));
  c.clip->Copy("from c");
  ASSERT_TRUE(TextIs(a, "from c"));
  ASSERT_TRUE(TextIs(b, "from c"));
  EXPECT_EQ(a.N().Clip().LastSeq(), 1u);
  EXPECT_EQ(b.N().Clip().LastSeq(), 0u);
  EXPECT_EQ(c.N().Clip().LastSeq(), 1u);
  EXPECT_EQ(b.clip->TextWrites(), 2);
}

TEST(ClipShare, TextUpToOneMebibyteTravelsAndMoreStaysHome) {
  Lines lines;
  Peer a("a", kIdA), b("b", kIdB);
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  // 32 full chunks of a multi-byte text.
  std::string big;
  while (big.size() + 3 <= size_t{1} << 20) big += "가";
  big += std::string((size_t{1} << 20) - big.size(), 'x');
  ASSERT_EQ(big.size(), size_t{1} << 20);
  a.clip->Copy(big);
  ASSERT_TRUE(TextIs(b, big));

  a.clip->Copy(big + "y");
  EXPECT_TRUE(lines.WaitFor(std::string(i18n::T("💡 복사한 글자가 1MB를 초과하여 전송하지 않았습니다."))));
  a.clip->Copy("small");
  ASSERT_TRUE(TextIs(b, "small"));
  EXPECT_EQ(b.clip->TextWrites(), 2);
}

TEST(ClipShare, ReceivedTextIsRepairedAndDroppedWhenSharingIsOff) {
  Peer a("a", kIdA), b("b", kIdB);
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  auto out = a.node.LinkTo(b.node);
  ASSERT_EQ(out->SendClipText(proto::SplitClip(900, std::string("a\xff\xc3(b"))), link::Link::ClipSend::kSent);
  ASSERT_TRUE(TextIs(b, "a\xEF\xBF\xBD\xEF\xBF\xBD(b"));

  b.N().Clip().SetShare(false);
  ASSERT_TRUE(Eventually([&] { return !out->PeerClip(); }));
  // What reaches B while its sharing is off is dropped on arrival. (Handed
  // in directly: over the link nothing tells when B's reader has it, as
  // clipboard text queues behind other messages.)
  b.N().Clip().ReceiveText("a", "ignored");
  b.N().Clip().SetShare(true);
  ASSERT_EQ(out->SendClipText(proto::SplitClip(902, "taken")), link::Link::ClipSend::kSent);
  ASSERT_TRUE(TextIs(b, "taken"));
  EXPECT_EQ(b.clip->TextWrites(), 2);
}

class ClipFiles : public ::testing::Test {
 protected:
  fs::path Make(const std::string& name, int64_t size) {
    const fs::path p = src.Path() / name;
    std::ofstream f(p, std::ios::binary);
    f.seekp(size - 4);
    f << "tail";
    return p;
  }
  static bool SameFile(const std::string& got, const fs::path& want) {
    return fs::file_size(got) == fs::file_size(want) &&
           testing_files::ReadFile(got).substr(fs::file_size(want) - 4) == "tail";
  }
  // Links A to B, which takes clipboard offers, and has A copy `big` (large
  // enough to be offered) and offer it to B as the pointer goes there. Use
  // under ASSERT_NO_FATAL_FAILURE.
  static void LinkAndOffer(Peer& a, Peer& b, const fs::path& big) {
    ASSERT_TRUE(a.node.node && b.node.node);
    Link2(a, b);
    ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; }));
    a.clip->CopyFiles({big.string()});
    a.N().Clip().Flush(b.N().ID());
    ASSERT_TRUE(Eventually([&] { return b.N().Clip().OfferNow() != nullptr; }));
  }
  TempDir src;
};

TEST_F(ClipFiles, CopiedFilesGoWhenThePointerGoesOnceAndNeverBack) {
  Peer a("a", kIdA), b("b", kIdB, true);
  ASSERT_TRUE(a.node.node && b.node.node);
  Link2(a, b);
  const fs::path f = Make("notes.txt", 4000);
  a.clip->CopyFiles({f.string()});
  // The pointer reaches B: the copy is seen, then handed over.
  a.N().Clip().Flush(b.N().ID());
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
  const auto got = b.clip->Files();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fs::path(got[0]).filename(), "notes.txt");
  EXPECT_TRUE(SameFile(got[0], f));

  // B's change number shows its write late; the files are still not a copy
  // made on B, so B's own flush to A hands nothing back.
  ASSERT_TRUE(Eventually([&] { return b.clip->Settled(); }));
  b.N().Clip().Flush(a.N().ID());
  // Going to B again does not resend; copying the same files again does.
  a.N().Clip().Flush(b.N().ID());
  a.clip->CopyFiles({f.string()});
  a.N().Clip().Flush(b.N().ID());
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 2; }));
  b.clip->Copy("marker");
  ASSERT_TRUE(TextIs(a, "marker"));
  EXPECT_TRUE(
      Eventually([&] { return a.N().Batches().TransferList().empty() && b.N().Batches().TransferList().empty(); }));
  EXPECT_EQ(a.clip->FileWrites(), 0);
  EXPECT_EQ(b.clip->FileWrites(), 2);
}

// Two links to one peer made at once: the one that loses may take the
// copied files with it. They go again, once, on the link that stays, however
// the flush comes there: at once when that link takes control over, or when
// the pointer next goes to the peer. The send lost on the old link is no
// warning.
TEST_F(ClipFiles, FilesLostWithAReplacedLinkGoAgainOnTheLinkThatStays) {
  for (const bool controlled : {true, false}) {
    SCOPED_TRACE(controlled ? "under control at the change of link" : "back home at the change of link");
    Lines lines;
    Peer a("a", kIdA), b("b", kIdB);
    ASSERT_TRUE(a.node.node && b.node.node);
    // B's dial goes through a relay that can go silent; A's later dial wins.
    Relay relay(static_cast<uint16_t>(a.N().Port()));
    b.node.DialAt(a.node, relay.Addr());
    ASSERT_TRUE(Linked(a.node, b.node));
    ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->PeerClip(); }));
    const link::LinkRef old = a.node.LinkTo(b.node);
    ASSERT_FALSE(old->Peer().Dialer());
    ASSERT_TRUE(EnterOverTheLeftEdge(a.N().Ctrl()));
    ASSERT_TRUE(Eventually([&] { return a.node.Layout("b") == "left"; }));

    // The files go out on the old link, and nothing it carries arrives.
    relay.Freeze();
    const fs::path f = Make("notes.txt", 4000);
    a.clip->CopyFiles({f.string()});
    a.N().Clip().Flush(kIdB);
    ASSERT_TRUE(Eventually([&] { return !a.N().Batches().TransferList().empty(); }));
    if (!controlled) a.N().Ctrl().ReturnHome();

    // A's dial while linked, as one that crossed B's would.
    a.N().Spawn("dial", [&](std::stop_token st) { a.N().Dial().ConnectTo(st, b.node.Addr(), "b", false); });
    // Up: the new link has looked whether it took control over.
    ASSERT_TRUE(Eventually([&] {
      auto ab = a.node.LinkTo(b.node);
      return ab && ab != old && ab->Up() && !ab->IsDone();
    }));
    EXPECT_EQ(a.N().Ctrl().Remote(), controlled);
    if (!controlled) {
      ASSERT_TRUE(Eventually([&] { return old->IsDone() && a.N().Batches().TransferList().empty(); }));
      EXPECT_EQ(b.clip->FileWrites(), 0);
      ASSERT_TRUE(EnterOverTheLeftEdge(a.N().Ctrl()));
    }
    ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }));
    EXPECT_TRUE(SameFile(b.clip->Files().at(0), f));
    // Once: another flush on the new link sends nothing again.
    a.N().Clip().Flush(kIdB);
    ASSERT_TRUE(Eventually([&] { return old->IsDone() && a.N().Batches().TransferList().empty(); }));
    b.clip->Copy("marker");
    ASSERT_TRUE(TextIs(a, "marker"));
    EXPECT_EQ(b.clip->FileWrites(), 1);
    for (const auto& line : lines.All()) EXPECT_EQ(line.find("⚠"), std::string::npos) << line;
  }
}

// Two links to one peer made at once: a text copied here goes out once, on
// the peer's link of the moment, which may be replaced before the text is
// through. The text goes again, once, on the link that stays; one that did
// arrive on the old link is not taken twice, and a text received from the
// peer never goes back to it.
TEST(ClipShare, TextLostWithAReplacedLinkGoesAgainOnTheLinkThatStays) {
  struct Case {
    const char* name;
    bool lost;   // the old link carries nothing more from the copy on
    bool reply;  // the peer copies a text of its own before the change of link
  } cases[] = {
      {"lost with the old link", true, false},
      {"through before the change of link", false, false},
      {"answered before the change of link", false, true},
  };
  const std::string received_a = i18n::Tf("'%s'에서 복사한 글자(%d자)를 받았습니다.", "a", 11);
  const std::string received_b = i18n::Tf("'%s'에서 복사한 글자(%d자)를 받았습니다.", "b", 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines lines;
    Peer a("a", kIdA), b("b", kIdB);
    ASSERT_TRUE(a.node.node && b.node.node);
    // B's dial goes through a relay that can go silent; A's later dial wins.
    Relay relay(static_cast<uint16_t>(a.N().Port()));
    b.node.DialAt(a.node, relay.Addr());
    ASSERT_TRUE(Linked(a.node, b.node));
    ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->PeerClip() && b.node.LinkTo(a.node)->PeerClip(); }));
    const link::LinkRef old = a.node.LinkTo(b.node);
    const link::LinkRef old_b = b.node.LinkTo(a.node);
    ASSERT_FALSE(old->Peer().Dialer());

    if (c.lost) relay.Freeze();
    a.clip->Copy("copied on a");
    // Sent: queued on the old link, the only one.
    ASSERT_TRUE(Eventually([&] { return a.N().Clip().LastSeq() == 1; }));
    if (!c.lost) {
      ASSERT_TRUE(TextIs(b, "copied on a"));
    }
    if (c.reply) {
      ASSERT_TRUE(Eventually([&] { return b.clip->Settled(); }));
      b.clip->Copy("copied on b");
      ASSERT_TRUE(TextIs(a, "copied on b"));
    }

    // A's dial while linked, as one that crossed B's would.
    a.N().Spawn("dial", [&](std::stop_token st) { a.N().Dial().ConnectTo(st, b.node.Addr(), "b", false); });
    ASSERT_TRUE(Eventually([&] {
      auto ab = a.node.LinkTo(b.node);
      auto ba = b.node.LinkTo(a.node);
      return ab && ab != old && ab->Up() && !ab->IsDone() && ba && ba != old_b && ba->Up() && !ba->IsDone();
    }));
    const std::string now = c.reply ? "copied on b" : "copied on a";
    EXPECT_TRUE(TextIs(b, now));
    EXPECT_TRUE(TextIs(a, now));
    ASSERT_TRUE(Eventually([&] { return old->IsDone() && old_b->IsDone(); }));

    // The side that sent its text again copies first: what it sent again
    // arrives before that copy. (A copy made on the other side meanwhile
    // would cross it, as two copies made at once on both sides do.)
    Peer& first = c.reply ? b : a;
    Peer& second = c.reply ? a : b;
    first.clip->Copy("marker 1");
    ASSERT_TRUE(TextIs(second, "marker 1"));
    ASSERT_TRUE(Eventually([&] { return second.clip->Settled(); }));
    second.clip->Copy("marker 2");
    ASSERT_TRUE(TextIs(first, "marker 2"));
    EXPECT_EQ(b.clip->TextWrites(), 2);
    EXPECT_EQ(a.clip->TextWrites(), c.reply ? 2 : 1);
    EXPECT_EQ(lines.Count(received_a), 1);
    EXPECT_EQ(lines.Count(received_b), c.reply ? 1 : 0);
    for (const auto& line : lines.All()) EXPECT_EQ(line.find("⚠"), std::string::npos) << line;
  }
}

TEST_F(ClipFiles, LargeBatchesAreOfferedAndFetchedFromTwentyMebibytes) {
  struct Case {
    int64_t size;
    bool offered;
  } cases[] = {{files::kLazyMin - 1, false}, {files::kLazyMin, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Peer a("a", kIdA), b("b", kIdB, false, true);
    ASSERT_TRUE(a.node.node && b.node.node);
    Link2(a, b);
    ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; }));
    const fs::path f = Make("big.bin", c.size);
    a.clip->CopyFiles({f.string()});
    a.N().Clip().Flush(b.N().ID());
    ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }, 60s));
    EXPECT_TRUE(SameFile(b.clip->Files().at(0), f));
    EXPECT_EQ(a.N().Batches().OfferCount(), c.offered ? 1u : 0u);
    if (!c.offered) continue;
    // Fetched once, the offer is no longer held here; A still has it until
    // the next copy there.
    ASSERT_TRUE(Eventually([&] { return b.N().Clip().OfferNow() == nullptr; }));
    EXPECT_FALSE(b.N().Clip().FetchNow(b.N().Clip().OfferNow()));
    EXPECT_EQ(a.N().Batches().OfferCount(), 1u);
    // A copy of text on A withdraws the offer.
    a.clip->Copy("text now");
    ASSERT_TRUE(TextIs(b, "text now"));
    EXPECT_TRUE(Eventually([&] { return a.N().Batches().OfferCount() == 0; }));
  }
}

// A clean end takes what this run received for the clipboard out of the
// staging folder: a small batch handed over at once, and an offer fetched
// on demand alike.
TEST_F(ClipFiles, WhatWasReceivedForTheClipboardGoesAtACleanEnd) {
  for (const int64_t size : {int64_t{4000}, files::kLazyMin}) {
    SCOPED_TRACE(size);
    Peer a("a", kIdA), b("b", kIdB, false, true);
    ASSERT_TRUE(a.node.node && b.node.node);
    Link2(a, b);
    ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; }));
    const fs::path f = Make("kept.bin", size);
    a.clip->CopyFiles({f.string()});
    a.N().Clip().Flush(b.N().ID());
    ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }, 60s));
    // The batch's own folder, right under "clip" or "lazy".
    fs::path stage = b.clip->Files().at(0);
    while (stage.has_parent_path() && stage.parent_path().filename() != "clip" &&
           stage.parent_path().filename() != "lazy") {
      stage = stage.parent_path();
    }
    ASSERT_TRUE(stage.has_parent_path()) << b.clip->Files().at(0);
    ASSERT_TRUE(fs::exists(stage));
    // Something else in the same folder: the clean end takes the batch's
    // own folder and leaves the rest (a folder it made that ends up empty
    // goes too).
    const fs::path beside = stage.parent_path() / "beside.txt";
    { std::ofstream(beside) << "x"; }
    b.node.Stop();
    b.node.node.reset();
    EXPECT_FALSE(fs::exists(stage)) << stage;
    EXPECT_TRUE(fs::exists(beside)) << beside;
  }
}

// A withdraws the offer that B shows as virtual files; B empties its
// clipboard. That empty text is B's own write, even when B's change number
// shows it only after B has looked: it never goes back to wipe A's copy.
TEST_F(ClipFiles, ClearingWithdrawnVirtualFilesIsNeverSentBack) {
  std::atomic<int> placed{0};
  Peer a("a", kIdA), b("b", kIdB, true, false, 15s, nullptr, [&placed](settings::Options&o) {
    testing::Fake(o).virtual_clip = [&placed](std::shared_ptr<vfile::Set>) -> base::Result<void> {
      placed.fetch_add(1);
      return {};
    };
    testing::Fake(o).virtual_held = [] { return true; };
  });
  ASSERT_NO_FATAL_FAILURE(LinkAndOffer(a, b, Make("big.bin", files::kLazyMin)));
  ASSERT_TRUE(Eventually([&] { return placed.load() == 1; }));
  ASSERT_TRUE(Eventually([&] { return b.N().Clip().OfferNow() && b.N().Clip().OfferNow()->placed.load(); }));

  // A copies other files: its offer to B is withdrawn, and B clears the
  // virtual files it placed.
  const fs::path small = Make("small.txt", 100);
  a.clip->CopyFiles({small.string()});
  ASSERT_TRUE(Eventually([&] { return b.clip->TextWrites() == 1 && b.clip->Text() == ""; }));
  ASSERT_TRUE(Eventually([&] { return b.clip->Settled(); }));
  // B's next look at its clipboard has seen the late change by now; a copy
  // made on B after it is the only text that reaches A.
  b.clip->Copy("marker");
  ASSERT_TRUE(TextIs(a, "marker"));
  EXPECT_EQ(a.clip->TextWrites(), 1);
  EXPECT_EQ(b.N().Clip().LastSeq(), 1u);
}

// A fetch whose answer cannot be had: each ends once with its reason.
TEST_F(ClipFiles, FetchesOfWhatWasNotOfferedToThisPeerAreRefused) {
  Peer a("a", kIdA), b("b", kIdB, false, true), c("c", kIdC, false, true);
  ASSERT_TRUE(a.node.node && b.node.node && c.node.node);
  Link2(a, b);
  Link2(a, c);
  ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; }));
  ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(c.node)->Peer().Offer() == "clip"; }));
  const fs::path f = Make("big.bin", files::kLazyMin);
  a.clip->CopyFiles({f.string()});
  a.N().Clip().Flush(b.N().ID());
  ASSERT_TRUE(Eventually([&] { return b.N().Clip().OfferNow() != nullptr; }));
  const uint32_t seq = b.N().Clip().OfferNow()->seq;

  std::mutex mu;
  std::map<std::string, std::string> ended;
  auto ask = [&](Peer& who, const std::string& what, uint32_t s) {
    auto req = std::make_shared<files::FetchReq>();
    req->done = [&, what](std::vector<fs::path>, std::optional<base::Error> err) {
      std::lock_guard lock(mu);
      ended[what] = err ? err->Text() : "ok";
    };
    who.node.LinkTo(a.node)->Files().AskFetch(s, req, values::errLinkClosed());
  };
  ask(c, "wrong peer", seq);
  ask(b, "unknown seq", seq + 1000);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return ended.size() == 2;
  }));
  const std::string refused = std::string(i18n::T("보낼 파일이 더 이상 없습니다(다시 복사하세요)"));
  EXPECT_EQ(ended["wrong peer"], refused);
  EXPECT_EQ(ended["unknown seq"], refused);
  EXPECT_EQ(c.clip->FileWrites(), 0);
  // B's own fetch of the offer (its clipboard refused it as virtual files)
  // still gets the files: the refused asks took nothing from it. The test
  // ends only once that fetch has: a node stopped while a fetch still waits
  // for its answer leaves it unended, holding the offer it fetches for, which
  // LeakSanitizer then reports at the end of the program.
  ASSERT_TRUE(Eventually([&] { return b.clip->FileWrites() == 1; }, 60s));
  EXPECT_TRUE(SameFile(b.clip->Files().at(0), f));
}

TEST_F(ClipFiles, AFetchTimesOutAndItsLateBatchIsRefused) {
  Lines lines;
  Disk disk;
  Peer a("a", kIdA), b("b", kIdB, false, false, 100ms, &disk);
  const fs::path big = Make("big.bin", files::kLazyMin);
  ASSERT_NO_FATAL_FAILURE(LinkAndOffer(a, b, big));

  // A batch that B's file task cannot take yet holds A's send lock, so A can
  // answer the fetch only after the time-out.
  disk.Hold(true);
  const fs::path small = Make("small.bin", 100);
  std::jthread save([&] { EXPECT_TRUE(a.N().Batches().SendFiles(b.N().ID(), {small.string()}, files::kPurposeSave)); });
  ASSERT_TRUE(disk.WaitHeld());
  ASSERT_TRUE(b.N().Clip().FetchNow(b.N().Clip().OfferNow()));
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("⚠ '%s'에서 복사한 파일을 받지 못했습니다: %v", "a",
                                     base::Error(std::string(i18n::T("보내는 쪽의 응답이 없습니다"))))));
  disk.Release();
  save.join();
  // The answer that comes now finds nobody waiting: nothing is staged or
  // placed, and both sides end their transfer.
  auto in = b.node.LinkTo(a.node);
  ASSERT_TRUE(in->Files().Fetches()->WasFetched(b.N().Clip().OfferNow()->seq));
  EXPECT_TRUE(
      Eventually([&] { return a.N().Batches().TransferList().empty() && b.N().Batches().TransferList().empty(); }));
  b.clip->Copy("marker");
  ASSERT_TRUE(TextIs(a, "marker"));
  EXPECT_EQ(b.clip->FileWrites(), 0);
  EXPECT_EQ(in->Files().Fetches()->Pending(), 0u);
}

// More fetches than A's workers and their queue take: each one past that
// bound is refused at once with a busy reason instead of being dropped, so
// none of them waits on B for its time-out.
TEST_F(ClipFiles, FetchesBeyondTheServingBoundAreRefusedAtOnce) {
  Disk disk;
  Peer a("a", kIdA), b("b", kIdB, false, false, 15s, &disk, [](settings::Options&o) { o.Timing.fetch_timeout = 600s; });
  ASSERT_NO_FATAL_FAILURE(LinkAndOffer(a, b, Make("big.bin", files::kLazyMin)));
  const uint32_t seq = b.N().Clip().OfferNow()->seq;
  auto in = b.node.LinkTo(a.node);

  // A batch that B's file task cannot take yet holds A's send lock; the two
  // fetches of the offer then keep both of A's fetch workers waiting for it.
  // (B's file task takes A's answers only after that batch, too.)
  disk.Hold(true);
  std::jthread save(
      [&] { (void)a.N().Batches().SendFiles(b.N().ID(), {Make("small.bin", 100).string()}, files::kPurposeSave); });
  ASSERT_TRUE(disk.WaitHeld());
  // Outlives the test body: a fetch that never ends here ends with the link.
  struct Ended {
    std::mutex mu;
    std::map<std::string, int> texts;
    int Count(const std::string& text) {
      std::lock_guard lock(mu);
      return texts[text];
    }
  };
  auto ended = std::make_shared<Ended>();
  auto ask = [&](uint32_t s) {
    auto req = std::make_shared<files::FetchReq>();
    req->done = [ended](std::vector<fs::path>, std::optional<base::Error> err) {
      std::lock_guard lock(ended->mu);
      ++ended->texts[err ? err->Text() : "ok"];
    };
    in->Files().AskFetch(s, req, values::errLinkClosed());
  };
  ask(seq);
  ask(seq);
  constexpr int kMore = 40;
  for (int i = 0; i < kMore; ++i) ask(seq + 1000 + static_cast<uint32_t>(i));
  // Every fetch has left B; A reads them at once, its reader never waits.
  ASSERT_TRUE(Eventually([&] { return in->OutputEmpty(); }));
  // A's reader handles messages in order: once a notice sent behind the
  // fetches is read, every fetch was queued or refused, with both workers
  // still held.
  Barrier(b.node, a.node);
  disk.Release();
  save.join();

  // At most kFetchQueue of them waited for a worker; the rest were refused.
  // Each one ends long before its time-out.
  const std::string busy(i18n::T("보내는 쪽이 바빠 요청을 받지 못했습니다(잠시 후 다시 하세요)"));
  const std::string no_offer(i18n::T("보낼 파일이 더 이상 없습니다(다시 복사하세요)"));
  ASSERT_TRUE(Eventually([&] { return ended->Count(busy) + ended->Count(no_offer) == kMore; }, 60s))
      << ended->Count(busy) << " busy, " << ended->Count(no_offer) << " not offered";
  EXPECT_GE(ended->Count(busy), kMore - static_cast<int>(link::kFetchQueue));
  ASSERT_TRUE(Eventually([&] { return in->Files().Fetches()->Pending() == 0; }, 60s));
}

TEST_F(ClipFiles, ACancelledFetchDropsItsReceiveAndTheNextStartsClean) {
  Disk disk;  // never held: here only for the fetch-on-demand setup
  Peer a("a", kIdA), b("b", kIdB, false, false, 15s, &disk);
  const fs::path big = Make("big.bin", files::kLazyMin);
  ASSERT_NO_FATAL_FAILURE(LinkAndOffer(a, b, big));
  const uint32_t seq = b.N().Clip().OfferNow()->seq;
  auto in = b.node.LinkTo(a.node);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ended;
  auto note = [&](std::optional<base::Error> err, std::vector<fs::path> tops) {
    std::lock_guard lock(mu);
    ended.push_back(err ? err->Text() : tops.size() == 1 && SameFile(tops[0].string(), big) ? "whole" : "wrong");
    cv.notify_all();
  };
  // The first fetch is given up as soon as its data flows.
  auto first = std::make_shared<files::FetchReq>();
  first->progress = [&](int64_t got, int64_t) {
    if (got > 0 && !first->canceled.load()) in->Files().Fetches()->Cancel(seq, first);
  };
  first->done = [&](std::vector<fs::path> tops, std::optional<base::Error> err) { note(err, tops); };
  in->Files().AskFetch(seq, first, values::errLinkClosed());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return ended.size() == 1; }));
  }
  EXPECT_EQ(ended[0], i18n::T("받는 쪽에서 그만두었습니다"));
  // The sender learns it and ends its send; the same Seq then comes whole.
  ASSERT_TRUE(Eventually([&] { return a.N().Batches().TransferList().empty(); }, 30s));
  auto second = std::make_shared<files::FetchReq>();
  second->done = [&](std::vector<fs::path> tops, std::optional<base::Error> err) { note(err, tops); };
  in->Files().AskFetch(seq, second, values::errLinkClosed());
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return ended.size() == 2; }));
  }
  EXPECT_EQ(ended[1], "whole");
  EXPECT_EQ(in->Files().Fetches()->Pending(), 0u);
}

}  // namespace
}  // namespace app
