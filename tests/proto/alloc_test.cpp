// Pointer moves are the most frequent messages: encoding, decoding and
// reading them must not touch the heap. Counts allocations by replacing the
// global operator new for this test binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "proto/codec.h"
#include "proto/reader.h"

namespace {
thread_local long g_allocations = 0;
}

void* operator new(std::size_t n) {
  ++g_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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

  const long before = g_allocations;
  for (const Msg& m : msgs) ASSERT_TRUE(Append(stream, m).has_value());
  src = BufferSource(stream);
  for (const Msg& m : msgs) {
    auto got = reader.Read();
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->type, m.type);
  }
  auto direct = Decode(std::string_view(stream).substr(2));
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(g_allocations, before);
}

}  // namespace
}  // namespace proto
