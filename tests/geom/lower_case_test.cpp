#include "geom/lower_case.h"

#include <gtest/gtest.h>

namespace geom {
namespace {

TEST(SimpleLower, OneCodePointInOneOut) {
  struct Case {
    char32_t in;
    char32_t out;
  };
  const Case cases[] = {
      {U'A', U'a'},     {U'Z', U'z'},       {U'[', U'['},     {U'a', U'a'},         {0xC0, 0xE0},
      {0xD7, 0xD7},  // the multiplication sign is no letter
      {0xDE, 0xFE},     {0x100, 0x101},     {0x101, 0x101},   {0x130, U'i'},        {0x178, 0xFF},
      {0x391, 0x3B1},   {0x3A2, 0x3A2},  // no capital final sigma
      {0x410, 0x430},   {0x400, 0x450},     {0x1E9E, 0xDF},   {0x212A, U'k'},       {0x2126, 0x3C9},
      {0xFF21, 0xFF41}, {0x10400, 0x10428}, {0xAC00, 0xAC00}, {0x10FFFF, 0x10FFFF}, {0xFFFD, 0xFFFD},
  };
  for (const Case& c : cases) EXPECT_EQ(SimpleLower(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
}

}  // namespace
}  // namespace geom
