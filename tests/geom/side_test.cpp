#include "geom/side.h"

#include <gtest/gtest.h>

#include <string>

#include "geom/place.h"
#include "i18n/i18n.h"

namespace geom {
namespace {

TEST(Side, BitsAndOpposites) {
  EXPECT_EQ(None.Bits(), 0);
  EXPECT_EQ(Left.Bits(), 1);
  EXPECT_EQ(Right.Bits(), 2);
  EXPECT_EQ(Top.Bits(), 4);
  EXPECT_EQ(Bottom.Bits(), 8);
  EXPECT_EQ(AllSides[0], Left);
  EXPECT_EQ(AllSides[1], Right);
  EXPECT_EQ(AllSides[2], Top);
  EXPECT_EQ(AllSides[3], Bottom);

  const Side corner = Left | Top;
  EXPECT_TRUE(corner.Has(Left));
  EXPECT_TRUE(corner.Has(Top));
  EXPECT_FALSE(corner.Has(Right));
  EXPECT_FALSE(corner.Has(None));

  struct Case {
    Side side, opposite;
  };
  for (const Case& c : {Case{Left, Right}, Case{Right, Left}, Case{Top, Bottom}, Case{Bottom, Top}, Case{None, None},
                        Case{Left | Top, None}, Case{Side(16), None}, Case{Side(255), None}}) {
    EXPECT_EQ(c.side.Opposite(), c.opposite) << int(c.side.Bits());
  }
}

TEST(Side, Texts) {
  struct Case {
    Side side;
    std::string english;
    std::string_view korean;
  };
  for (const Case& c : {Case{Left, "left", "왼쪽"}, Case{Right, "right", "오른쪽"}, Case{Top, "top", "위쪽"},
                        Case{Bottom, "bottom", "아래쪽"}, Case{None, "none", "없음"},
                        Case{Left | Right, "none", "없음"}, Case{Side(64), "none", "없음"}}) {
    EXPECT_EQ(c.side.String(), c.english);
    EXPECT_EQ(c.side.Korean(), i18n::T(c.korean)) << c.english;
  }
}

TEST(Side, Parse) {
  struct Case {
    std::string_view text;
    Side side;
    bool ok;
  };
  const Case cases[] = {
      {"l", Left, true},
      {"left", Left, true},
      {"왼", Left, true},
      {"좌", Left, true},
      {"왼쪽", Left, true},
      {"r", Right, true},
      {"right", Right, true},
      {"우", Right, true},
      {"오른", Right, true},
      {"오른쪽", Right, true},
      {"t", Top, true},
      {"u", Top, true},
      {"up", Top, true},
      {"top", Top, true},
      {"상", Top, true},
      {"위", Top, true},
      {"위쪽", Top, true},
      {"b", Bottom, true},
      {"d", Bottom, true},
      {"down", Bottom, true},
      {"bottom", Bottom, true},
      {"하", Bottom, true},
      {"아래", Bottom, true},
      {"아래쪽", Bottom, true},
      {"  LEFT\t", Left, true},
      {"\n Right \r\n", Right, true},
      {"　오른쪽　", Right, true},  // U+3000 blanks
      {"\u00a0Top\u00a0", Top, true},
      {"\u2003down\u2009\u200a", Bottom, true},
      {"R\u0130GHT", Right, true},                // Turkish Caps Lock: the capital dotted I lowers to i
      {"\uFF2C\uFF25\uFF26\uFF34", None, false},  // full-width letters stay full-width
      {"bott\xffom", None, false},
      {"", None, false},
      {"   ", None, false},
      {"none", None, false},
      {"lef", None, false},
      {"leftx", None, false},
      {"le ft", None, false},
      {"center", None, false},
      {"오", None, false},
      {"\xff", None, false},
      {"\xe3\x80", None, false},  // cut multi-byte blank
  };
  for (const Case& c : cases) {
    const ParsedSide got = ParseSide(c.text);
    EXPECT_EQ(got.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got.side, c.side) << c.text;
    }
  }
}

TEST(Place, Texts) {
  struct Case {
    Place place;
    std::string text, align;
  };
  const Case cases[] = {
      {{Left, AlignCenter}, "left", ""},        {{Right, AlignStart}, "right-start", "start"},
      {{Top, AlignEnd}, "top-end", "end"},      {{Bottom, AlignStart}, "bottom-start", "start"},
      {{None, AlignCenter}, "none", ""},        {{None, AlignStart}, "none-start", "start"},
      {{Side(3), AlignEnd}, "none-end", "end"}, {{Left, Align(7)}, "left", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.place.String(), c.text);
    EXPECT_EQ(c.place.AlignString(), c.align) << c.text;
  }
  EXPECT_EQ((Place{Left, AlignEnd}.Opposite()), (Place{Right, AlignEnd}));
  EXPECT_EQ((Place{Bottom, AlignStart}.Opposite()), (Place{Top, AlignStart}));
  EXPECT_EQ((Place{None, AlignStart}.Opposite()), (Place{None, AlignStart}));
}

TEST(Place, Korean) {
  EXPECT_EQ((Place{Right, AlignCenter}.Korean()), Right.Korean());
  EXPECT_EQ((Place{Top, AlignStart}.Korean()), i18n::Tf("%s 왼편", Top.Korean()));
  EXPECT_EQ((Place{Bottom, AlignEnd}.Korean()), i18n::Tf("%s 오른편", Bottom.Korean()));
  EXPECT_EQ((Place{Left, AlignStart}.Korean()), i18n::Tf("%s 위편", Left.Korean()));
  EXPECT_EQ((Place{Right, AlignEnd}.Korean()), i18n::Tf("%s 아래편", Right.Korean()));
  EXPECT_EQ((Place{None, AlignEnd}.Korean()), i18n::Tf("%s 아래편", None.Korean()));
  EXPECT_EQ((Place{Left, Align(9)}.Korean()), Left.Korean());
}

// Each place is one whole phrase of its own, so that every language says the
// side where it belongs ("above this PC", "links neben diesem PC") instead of
// a side word put into one frame ("on the top of this PC").
TEST(Place, BesideAndEdgeAreWholePhrasesInEveryLanguage) {
  struct Case {
    Place place;
    std::string_view beside;  // Korean
    std::string_view beside_en, beside_de;
    std::string_view edge;  // Korean
    std::string_view edge_en, edge_de;
  };
  const Case cases[] = {
      {{Left},
       "이 PC의 왼쪽",
       "to the left of this PC",
       "links neben diesem PC",
       "이 PC 화면의 왼쪽 끝",
       "the left edge of this PC's screen",
       "den linken Rand des Bildschirms dieses PCs"},
      {{Right},
       "이 PC의 오른쪽",
       "to the right of this PC",
       "rechts neben diesem PC",
       "이 PC 화면의 오른쪽 끝",
       "the right edge of this PC's screen",
       "den rechten Rand des Bildschirms dieses PCs"},
      {{Top},
       "이 PC의 위쪽",
       "above this PC",
       "über diesem PC",
       "이 PC 화면의 위쪽 끝",
       "the top edge of this PC's screen",
       "den oberen Rand des Bildschirms dieses PCs"},
      {{Bottom},
       "이 PC의 아래쪽",
       "below this PC",
       "unter diesem PC",
       "이 PC 화면의 아래쪽 끝",
       "the bottom edge of this PC's screen",
       "den unteren Rand des Bildschirms dieses PCs"},
      {{Left, AlignStart},
       "이 PC의 왼쪽 위편",
       "to the left of this PC (upper part)",
       "links neben diesem PC (oberer Teil)",
       "이 PC 화면의 왼쪽 위편 끝",
       "the upper part of the left edge of this PC's screen",
       "den oberen Teil des linken Rands des Bildschirms dieses PCs"},
      {{Right, AlignEnd},
       "이 PC의 오른쪽 아래편",
       "to the right of this PC (lower part)",
       "rechts neben diesem PC (unterer Teil)",
       "이 PC 화면의 오른쪽 아래편 끝",
       "the lower part of the right edge of this PC's screen",
       "den unteren Teil des rechten Rands des Bildschirms dieses PCs"},
      {{Top, AlignStart},
       "이 PC의 위쪽 왼편",
       "above this PC (left part)",
       "über diesem PC (linker Teil)",
       "이 PC 화면의 위쪽 왼편 끝",
       "the left part of the top edge of this PC's screen",
       "den linken Teil des oberen Rands des Bildschirms dieses PCs"},
      {{Bottom, AlignEnd},
       "이 PC의 아래쪽 오른편",
       "below this PC (right part)",
       "unter diesem PC (rechter Teil)",
       "이 PC 화면의 아래쪽 오른편 끝",
       "the right part of the bottom edge of this PC's screen",
       "den rechten Teil des unteren Rands des Bildschirms dieses PCs"},
      // An alignment from a peer that is none of the three is the whole side.
      {{Top, Align(9)},
       "이 PC의 위쪽",
       "above this PC",
       "über diesem PC",
       "이 PC 화면의 위쪽 끝",
       "the top edge of this PC's screen",
       "den oberen Rand des Bildschirms dieses PCs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.place.String());
    EXPECT_EQ(c.place.Beside(), i18n::T(c.beside));
    EXPECT_EQ(c.place.Edge(), i18n::T(c.edge));
    EXPECT_EQ(i18n::Lang("en").T(c.beside), c.beside_en);
    EXPECT_EQ(i18n::Lang("de").T(c.beside), c.beside_de);
    EXPECT_EQ(i18n::Lang("en").T(c.edge), c.edge_en);
    EXPECT_EQ(i18n::Lang("de").T(c.edge), c.edge_de);
  }
  // No single side: the word for none.
  EXPECT_EQ((Place{None}.Beside()), i18n::T("없음"));
  EXPECT_EQ((Place{Left | Top}.Edge()), i18n::T("없음"));
}

TEST(Place, ParseAlign) {
  struct Case {
    std::string_view text;
    Align align;
    bool ok;
  };
  for (const Case& c :
       {Case{"", AlignCenter, true}, Case{" center ", AlignCenter, true}, Case{"MIDDLE", AlignCenter, true},
        Case{"Start", AlignStart, true}, Case{"end\n", AlignEnd, true}, Case{"begin", AlignCenter, false},
        Case{"-start", AlignCenter, false}, Case{"ends", AlignCenter, false}}) {
    const ParsedAlign got = ParseAlign(c.text);
    EXPECT_EQ(got.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got.align, c.align) << c.text;
    }
  }
}

TEST(Place, Parse) {
  struct Case {
    std::string_view text;
    Place place;
    bool ok;
  };
  const Case cases[] = {
      {" RIGHT-END ", {Right, AlignEnd}, true},
      {"left", {Left, AlignCenter}, true},
      {"top-start", {Top, AlignStart}, true},
      {"top -start", {Top, AlignStart}, true},
      {"b-end", {Bottom, AlignEnd}, true},
      {"왼쪽-start", {Left, AlignStart}, true},
      {"아래-END", {Bottom, AlignEnd}, true},
      {"-start", {}, false},
      {"-end", {}, false},
      {"start", {}, false},
      {"left-middle", {}, false},
      {"left-start-end", {}, false},
      {"", {}, false},
      {"nowhere-end", {}, false},
  };
  for (const Case& c : cases) {
    const ParsedPlace got = ParsePlace(c.text);
    EXPECT_EQ(got.ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got.place, c.place) << c.text;
    }
  }
}

TEST(Place, TextRoundTrip) {
  for (const Side side : AllSides) {
    for (const Align align : {AlignCenter, AlignStart, AlignEnd}) {
      const Place place{side, align};
      const ParsedPlace got = ParsePlace(place.String());
      ASSERT_TRUE(got.ok) << place.String();
      EXPECT_EQ(got.place, place);
    }
  }
}

}  // namespace
}  // namespace geom
