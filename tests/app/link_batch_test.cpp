#include <gtest/gtest.h>

#include "app/link/link_table.h"

namespace app {
namespace {

proto::Msg M(uint8_t type, int32_t x = 0) {
  proto::Msg m;
  m.type = type;
  m.x = x;
  return m;
}

std::vector<std::string> Shape(const std::vector<proto::Msg>& b) {
  std::vector<std::string> out;
  for (const auto& m : b) out.push_back(std::to_string(m.type) + ":" + std::to_string(m.x));
  return out;
}

TEST(CoalesceMoves, KeepsOnlyTheLastOfEachRunOfMoves) {
  struct Case {
    std::vector<proto::Msg> in;
    std::vector<std::string> want;
  } cases[] = {
      {{M(proto::TMove, 1), M(proto::TMove, 2), M(proto::TMove, 3), M(proto::TButton), M(proto::TMove, 4),
        M(proto::TMove, 5)},
       {"12:3", "13:0", "12:5"}},
      {{M(proto::TMove, 1), M(proto::TMove, 2)}, {"12:2"}},
      {{M(proto::TMove, 1)}, {"12:1"}},
      {{}, {}},
      {{M(proto::TKey), M(proto::TMove, 1), M(proto::TWheel, 9), M(proto::TMove, 2)}, {"15:0", "12:1", "14:9", "12:2"}},
  };
  for (auto& c : cases) {
    CoalesceMoves(c.in);
    EXPECT_EQ(Shape(c.in), c.want);
  }
}

}  // namespace
}  // namespace app
