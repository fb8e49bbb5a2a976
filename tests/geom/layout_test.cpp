#include "geom/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "geom/desktop.h"
#include "i18n/i18n.h"

namespace geom {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

const Rect kA{0, 0, 1920, 1080};
const Rect kB{1920, 0, 1920, 1080};

constexpr std::string_view kOverlap = "모니터가 서로 겹칩니다";
constexpr std::string_view kApart = "모니터가 서로 붙어 있어야 합니다";
constexpr std::string_view kSingle = "모니터가 하나뿐이라 위치를 바꿀 수 없습니다";
constexpr std::string_view kChanged = "모니터 구성이 바뀌었습니다. 다시 시도하세요";
constexpr std::string_view kPrimary = "주 모니터는 옮길 수 없습니다. 보조 모니터를 옮기세요";

TEST(Layout, TouchesAndOverlaps) {
  struct Case {
    const char* name;
    Rect a, b;
    bool touches, overlaps;
  };
  const Case cases[] = {
      {"side by side", kA, kB, true, false},
      {"stacked", kA, {0, 1080, 1920, 1080}, true, false},
      {"above, shifted", kA, {1000, -500, 500, 500}, true, false},
      {"one pixel of shared edge", kA, {1920, 1079, 10, 10}, true, false},
      {"corner only", kA, {1920, 1080, 1920, 1080}, false, false},
      {"corner only, above left", kA, {-10, -10, 10, 10}, false, false},
      {"one pixel apart", kA, {1921, 0, 1920, 1080}, false, false},
      {"overlapping by one pixel", kA, {1919, 0, 1920, 1080}, false, true},
      {"inside", kA, {10, 10, 10, 10}, false, true},
      {"same", kA, kA, false, true},
      {"edges near the limits", {kMax - 10, 0, 10, 10}, {kMax, 0, kMax, 10}, true, false},
      {"far apart at the limits", {kMin, kMin, kMax, kMax}, {kMax, kMax, kMax, kMax}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Touches(c.a, c.b), c.touches) << c.name;
    EXPECT_EQ(Touches(c.b, c.a), c.touches) << c.name;
    EXPECT_EQ(Overlaps(c.a, c.b), c.overlaps) << c.name;
    EXPECT_EQ(Overlaps(c.b, c.a), c.overlaps) << c.name;
  }
}

// Checks the error of a failed result: its family and its translated text.
template <class R>
void ExpectError(const R& got, const base::ErrorId& id, std::string_view ko, const char* name) {
  ASSERT_FALSE(got.has_value()) << name;
  EXPECT_TRUE(got.error().Is(id)) << name << ": " << got.error().Text();
  EXPECT_EQ(got.error().Text(), i18n::T(ko)) << name;
}

TEST(Layout, CheckLayout) {
  struct Case {
    const char* name;
    Desktop d;
    const base::ErrorId* id;  // null: passes
    std::string_view ko;
  };
  const Case cases[] = {
      {"side by side", {kA, kB}, nullptr, ""},
      {"empty", {}, nullptr, ""},
      {"one", {kA}, nullptr, ""},
      {"a chain reached only through the last", {kA, {3840, 0, 100, 100}, kB}, nullptr, ""},
      {"empty rects are ignored", {kA, {5000, 5000, 0, 0}, kB, {100, 100, 0, 50}}, nullptr, ""},
      {"one pixel apart", {kA, {1921, 0, 1920, 1080}}, &kErrApart, kApart},
      {"overlap", {kA, {1900, 0, 1920, 1080}}, &kErrOverlap, kOverlap},
      {"corner contact", {kA, {1920, 1080, 1920, 1080}}, &kErrApart, kApart},
      {"overlap reported before a gap", {kA, {9000, 0, 10, 10}, {10, 10, 10, 10}}, &kErrOverlap, kOverlap},
      {"two islands", {kA, kB, {0, 5000, 10, 10}, {10, 5000, 10, 10}}, &kErrApart, kApart},
  };
  for (const Case& c : cases) {
    const base::Result<void> got = c.d.CheckLayout();
    if (c.id == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
    } else {
      ExpectError(got, *c.id, c.ko, c.name);
    }
  }
}

TEST(Layout, Rearrange) {
  const Rect twin{1920, 0, 1920, 1080};
  struct Case {
    const char* name;
    Desktop d;
    std::vector<MonitorMove> moves;
    const base::ErrorId* id;  // null: passes with `want`
    std::string_view ko;
    Desktop want;
  };
  const Case cases[] = {
      {"no moves", {kA, kB}, {}, nullptr, "", {kA, kB}},
      {"to the left of the primary", {kA, kB}, {{kB, -1920, 0}}, nullptr, "", {kA, {-1920, 0, 1920, 1080}}},
      {"below, empty rects dropped",
       {{0, 0, 0, 0}, kA, kB},
       {{kB, 100, 1080}},
       nullptr,
       "",
       {kA, {100, 1080, 1920, 1080}}},
      {"primary left where it is", {kA, kB}, {{kA, 0, 0}, {kB, 0, -1080}}, nullptr, "", {kA, {0, -1080, 1920, 1080}}},
      {"one pixel apart", {kA, kB}, {{kB, 1921, 0}}, &kErrApart, kApart, {}},
      {"overlapping", {kA, kB}, {{kB, 1900, 0}}, &kErrOverlap, kOverlap, {}},
      {"primary moved", {kA, kB}, {{kA, 10, 0}}, &kErrPrimaryMove, kPrimary, {}},
      {"unknown monitor", {kA, kB}, {{{1920, 0, 1280, 1024}, 0, 1080}}, &kErrLayoutChanged, kChanged, {}},
      {"same monitor twice", {kA, kB}, {{kB, 1920, 0}, {kB, 0, 1080}}, &kErrLayoutChanged, kChanged, {}},
      {"one monitor", {kA, {1920, 0, 0, 1080}}, {}, &kErrSingleMonitor, kSingle, {}},
      {"no monitor", {}, {}, &kErrSingleMonitor, kSingle, {}},
      {"moved to the far edge", {kA, kB}, {{kB, kMax, kMax}}, &kErrApart, kApart, {}},
      {"moved to the near edge", {kA, kB}, {{kB, kMin, kMin}}, &kErrApart, kApart, {}},
      // Identical rects are taken in order: the first move the first copy.
      {"twins", {kA, twin, twin}, {{twin, 1920, 0}, {twin, 0, 1080}}, nullptr, "", {kA, twin, {0, 1080, 1920, 1080}}},
      {"twins, third move",
       {kA, twin, twin},
       {{twin, 1920, 0}, {twin, 0, 1080}, {twin, 0, 1080}},
       &kErrLayoutChanged,
       kChanged,
       {}},
  };
  for (const Case& c : cases) {
    const base::Result<Desktop> got = c.d.Rearrange(c.moves);
    if (c.id == nullptr) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ExpectError(got, *c.id, c.ko, c.name);
    }
  }
}

}  // namespace
}  // namespace geom
