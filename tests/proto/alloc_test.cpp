// Pointer moves are the most frequent messages: encoding, decoding and
// reading them must not touch the heap. Counts allocations by replacing the
// global operator new for this test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "proto/codec.h"
#include "proto/reader.h"

#include "fakes/alloc_counter.h"

namespace proto {
namespace {

TEST(Allocation, FixedSizeMessagesUseNoHeap) {
  std::vector<Msg> msgs(7);
  const uint8_t types[] = {TEnter, TLeave, TMove, TButton, TWheel, TKey, TPing};
  for (size_t i = 0; i < msgs.size(); ++i) {
    msgs[i].type = types[i];
    msgs[i].x = static_cast<int32_t>(i);
  }
  std::string stream;
  stream.reserve(1024);
  BufferSource src(stream);
  Reader reader(src);

  const long before = fakes::Allocations();
  for (const Msg& m : msgs) ASSERT_TRUE(Append(stream, m).has_value());
  src = BufferSource(stream);
  for (const Msg& m : msgs) {
    auto got = reader.Read();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->type, m.type);
  }
  auto direct = Decode(std::string_view(stream).substr(2));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(fakes::Allocations(), before);
}

}  // namespace
}  // namespace proto
