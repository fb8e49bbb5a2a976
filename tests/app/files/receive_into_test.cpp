// Fetching an offered batch into destinations between two real nodes:
// placeholders appear first, the fetched entries replace them, and a fetch
// that fails leaves no placeholder behind and nothing of the user's touched.
#include <gtest/gtest.h>

#include <future>

#include "app/files/offers.h"
#include "app/files/placing.h"
#include "app/harness.h"
#include "fakes/fake_clipboard.h"
#include "fakes/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using testing_files::ReadFile;
using testing_files::WriteFile;

struct Peer {
  Peer(std::string name, std::string id, bool lazy_paste)
      : clip(std::make_shared<fakes::FakeClipboard>()), node(std::move(name), std::move(id), [&](settings::Options& o) {
          Fake(o).clipboard = clip;
          // Offers wait for a paste instead of being fetched at once.
          Fake(o).lazy_paste = lazy_paste;
          o.TransferDir = (dir.Path() / "stage").string();
          o.Timing.clip_poll = 10ms;
        }) {}
  Node& N() { return *node.node; }
  TempDir dir;
  std::shared_ptr<fakes::FakeClipboard> clip;
  TestNode node;
};

class ReceiveInto : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(a.node.node && b.node.node);
    b.node.Dial(a.node);
    ASSERT_TRUE(Linked(a.node, b.node));
    ASSERT_TRUE(Eventually([&] { return a.node.LinkTo(b.node)->Peer().Offer() == "clip"; }));
    fs::create_directory(src.Path() / "album");
    WriteFile(src.Path() / "album" / "in.txt", "inside");
    big = std::string(files::kLazyMin, 'z');
    WriteFile(src.Path() / "big.bin", big);
    a.clip->CopyFiles({(src.Path() / "album").string(), (src.Path() / "big.bin").string()});
    a.N().Clip().Flush(b.N().ID());
    ASSERT_TRUE(Eventually([&] { return b.N().Clip().OfferNow() != nullptr; }, 30s));
    offer = b.N().Clip().OfferNow();
  }
  // Runs the fetch and waits for its end: the error text, or "".
  std::string Fetch(uint32_t seq, std::vector<files::Placeholder> dests) {
    std::promise<std::string> ended;
    b.N().Batches().ReceiveInto(
        b.node.LinkTo(a.node), seq, offer->list, std::move(dests),
        [&](std::vector<fs::path>, std::optional<base::Error> err) { ended.set_value(err ? err->Text() : ""); });
    auto f = ended.get_future();
    EXPECT_EQ(f.wait_for(60s), std::future_status::ready);
    return f.get();
  }
  std::vector<files::Placeholder> Placeholders() {
    std::vector<files::Placeholder> out;
    for (const files::PromiseItem& it : files::TopsOf(offer->list).items)
      out.push_back(files::MakePlaceholder(dest.Path() / it.Name, it.Dir));
    return out;
  }

  Peer a{"a", kIdA, false}, b{"b", kIdB, true};
  TempDir src, dest;
  std::string big;
  std::shared_ptr<clip::ClipOffer> offer;
};

TEST_F(ReceiveInto, TheFetchedEntriesReplaceThePlaceholdersAndLeaveTheUsersFilesAlone) {
  // The user already has a big.bin there.
  WriteFile(dest.Path() / "big.bin", "the user's own");
  auto dests = Placeholders();
  ASSERT_EQ(dests.size(), 2u);
  EXPECT_TRUE(dests[0].made);
  EXPECT_FALSE(dests[1].made);
  EXPECT_TRUE(fs::is_directory(dest.Path() / "album"));
  EXPECT_EQ(Fetch(offer->seq, dests), "");
  EXPECT_EQ(ReadFile(dest.Path() / "album" / "in.txt"), "inside");
  EXPECT_EQ(ReadFile(dest.Path() / "big.bin"), "the user's own");
  EXPECT_EQ(ReadFile(dest.Path() / "big (1).bin"), big);
}

TEST_F(ReceiveInto, AFailedFetchRemovesOnlyItsOwnEmptyPlaceholders) {
  WriteFile(dest.Path() / "big.bin", "");
  auto dests = Placeholders();
  ASSERT_TRUE(dests[0].made);
  ASSERT_FALSE(dests[1].made);
  // A Seq the peer never offered: it refuses the fetch.
  EXPECT_EQ(Fetch(offer->seq + 1000, dests), i18n::T("보낼 파일이 더 이상 없습니다(다시 복사하세요)"));
  EXPECT_FALSE(fs::exists(dest.Path() / "album"));
  // The user's empty file looks like a placeholder, but it is the user's.
  EXPECT_TRUE(fs::exists(dest.Path() / "big.bin"));
}

}  // namespace
}  // namespace app
