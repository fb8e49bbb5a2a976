#include "app/files/offers.h"

#include <gtest/gtest.h>

namespace app {
namespace {

using namespace std::chrono_literals;

files::Offer OfferOf(const std::string& peer, const std::string& purpose) {
  files::Offer o;
  o.peer = peer;
  o.list.purpose = purpose;
  o.list.items = {{"a.bin", 1, false, 0}};
  o.list.total = 1;
  o.sources = {"/src/a.bin"};
  return o;
}

TEST(OfferTable, OnePeerHoldsOneOfferPerPurpose) {
  base::FakeClock clock;
  files::OfferTable t(&clock);
  t.Put(1, OfferOf("pa", "drag"));
  t.Put(2, OfferOf("pa", "clip"));
  t.Put(3, OfferOf("pb", "clip"));
  t.Put(4, OfferOf("pa", "drag"));  // replaces 1
  EXPECT_FALSE(t.Get(1));
  ASSERT_TRUE(t.Get(4));
  EXPECT_EQ(t.Get(4)->sources, std::vector<std::string>{"/src/a.bin"});

  // Withdrawing the clipboard offers leaves the drag offer.
  auto clip = t.TakeClip();
  ASSERT_EQ(clip.size(), 2u);
  EXPECT_EQ(clip[0].first, 2u);
  EXPECT_EQ(clip[1].first, 3u);
  EXPECT_EQ(t.Size(), 1u);
  EXPECT_TRUE(t.TakeClip().empty());
}

TEST(OfferTable, OldOffersStayUntilTheNextOfferSweepsThem) {
  base::FakeClock clock;
  files::OfferTable t(&clock);
  t.Put(1, OfferOf("pa", "drag"));
  clock.Advance(61min);
  // Served however old it is while nothing new came.
  EXPECT_TRUE(t.Get(1));
  t.Put(2, OfferOf("pb", "clip"));
  EXPECT_FALSE(t.Get(1));
  EXPECT_TRUE(t.Get(2));
}

TEST(OfferTable, PurposesAreWholeWords) {
  struct Case {
    const char* purposes;
    const char* purpose;
    bool want;
  } cases[] = {
      {"drag,clip", "clip", true},   {"drag,clip", "drag", true}, {"clip", "clip", true},
      {"drag", "clip", false},       {"", "clip", false},         {"clipboard", "clip", false},
      {"drag,clips", "clip", false}, {",clip", "clip", true},     {"dr", "drag", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(files::AcceptsOffer(c.purposes, c.purpose), c.want) << c.purposes << " " << c.purpose;
}

}  // namespace
}  // namespace app
