#include "platform/edge_source.h"

#include <gtest/gtest.h>

namespace {

TEST(EdgeSource, SegmentsComeFromTheLatestSource) {
  platform::EdgeSource edges;
  EXPECT_TRUE(edges.Segments().empty());
  int calls = 0;
  const std::vector<geom::Segment> right = {{geom::Right, 1920, 0, 1080}};
  edges.Set([&] {
    ++calls;
    return right;
  });
  // Asked anew each time: the Controller's edges change with its peers.
  EXPECT_EQ(edges.Segments(), right);
  EXPECT_EQ(edges.Segments(), right);
  EXPECT_EQ(calls, 2);
  // A source may register another source from inside: no lock is held
  // around the call.
  edges.Set([&] {
    edges.Set(nullptr);
    return right;
  });
  EXPECT_EQ(edges.Segments(), right);
  EXPECT_TRUE(edges.Segments().empty());
}

}  // namespace
