// Agreement on sides between two nodes' views.
#include <gtest/gtest.h>

#include "app/harness.h"

namespace app {
namespace {

using namespace testing;

struct SideCase {
  const char* name;
  std::string node_id;  // this node's id; the peer's id is "m..."
  std::string mine;     // this node's saved place, "" for none
  int64_t my_time;
  std::string theirs;  // the peer's view of this node
  int64_t their_time;
  std::map<std::string, std::string> others;  // other peers' places
  std::string want;
  bool changed;
  int64_t want_time;  // -1: "now" (any value above 0)
};

TEST(ReconcileSide, Table) {
  const SideCase cases[] = {
      {"agreeing views stay", "z", "right-start", 5, "left-start", 9, {}, "right-start", false, 5},
      {"a newer peer view wins", "z", "right", 1, "right", 2, {}, "left", true, 2},
      {"an older peer view loses", "z", "right", 3, "right", 2, {}, "right", false, 3},
      {"equal times: the later id adopts", "z", "right", 4, "right", 4, {}, "left", true, 4},
      {"equal times: the earlier id keeps", "a", "right", 4, "right", 4, {}, "right", false, 4},
      {"only mine", "z", "top-end", 7, "", 0, {}, "top-end", false, 7},
      {"only theirs, alignment kept", "z", "", 0, "bottom-end", 8, {}, "top-end", true, 8},
      {"an unparsable view is none", "z", "", 0, "sideways", 8, {}, "right", true, -1},
      {"none: least used side", "z", "", 0, "", 0, {{"P1", "right"}, {"P2", "left-start"}}, "top", true, -1},
      {"none: ties go right first", "z", "", 0, "", 0, {}, "right", true, -1},
      {"none: left after right",
       "z",
       "",
       0,
       "",
       0,
       {{"P1", "right"}, {"P2", "top"}, {"P3", "bottom"}},
       "left",
       true,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestNode n("PC", c.node_id + "000000000000000");
    ASSERT_TRUE(n.node);
    (void)n.cfg->Update([&](config::Config& s) {
      if (!c.mine.empty()) {
        s.layout["Peer"] = c.mine;
        s.layout_time["Peer"] = c.my_time;
      }
      for (const auto& [name, place] : c.others) s.layout[name] = place;
    });
    auto [place, changed] = n.node->Settings().ReconcileSide("Peer", "m000000000000000", c.theirs, c.their_time);
    EXPECT_EQ(place.String(), c.want);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(n.Layout("Peer"), c.want);
    int64_t time = 0;
    bool set = false;
    n.cfg->Read([&](const config::Config& s) {
      time = s.layout_time.contains("Peer") ? s.layout_time.at("Peer") : 0;
      set = s.layout_set.contains("Peer");
    });
    if (c.want_time < 0) {
      EXPECT_GT(time, 0);
    } else {
      EXPECT_EQ(time, c.want_time);
    }
    EXPECT_FALSE(set);
  }
}

}  // namespace
}  // namespace app
