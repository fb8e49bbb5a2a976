#include "base/buffer_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

std::string WithCapacity(size_t n) {
  std::string s;
  s.reserve(n);
  return s;
}

TEST(BufferPool, GivesBackTheBuffersItKeptAndNoMore) {
  BufferPool pool(2, 1000, 4000);
  EXPECT_EQ(pool.Take().capacity(), std::string().capacity());  // none kept yet: a new one
  std::string a = WithCapacity(1000), b = WithCapacity(3000), c = WithCapacity(2000);
  const char* pa = a.data();
  const char* pb = b.data();
  a.assign(10, 'a');
  pool.Give(std::move(a));
  pool.Give(std::move(b));
  pool.Give(std::move(c));  // no room: freed
  EXPECT_EQ(pool.Kept(), 2u);
  // The last kept comes first, empty, with its memory.
  std::string got = pool.Take();
  EXPECT_EQ(got.data(), pb);
  EXPECT_TRUE(got.empty());
  got = pool.Take();
  EXPECT_EQ(got.data(), pa);
  EXPECT_TRUE(got.empty());
  EXPECT_GE(got.capacity(), 1000u);
  EXPECT_EQ(pool.Kept(), 0u);
  EXPECT_EQ(pool.Take().capacity(), std::string().capacity());
}

TEST(BufferPool, KeepsOnlyBuffersOfTheSizesItIsFor) {
  struct Case {
    size_t capacity;
    bool kept;
  };
  const Case cases[] = {
      {0, false},     // nothing to reuse
      {999, false},   // too small: reading into it would allocate anyway
      {1000, true},   // the smallest kept
      {4000, true},   // the largest kept
      {4001, false},  // more than any use needs: freed
      {1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    BufferPool pool(4, 1000, 4000);
    std::string s = WithCapacity(c.capacity);
    ASSERT_GE(s.capacity(), c.capacity);
    pool.Give(std::move(s));
    EXPECT_EQ(pool.Kept(), c.kept ? 1u : 0u);
  }
}

}  // namespace
}  // namespace base
