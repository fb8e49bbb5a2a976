#include "i18n/catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/format.h"

namespace i18n {
namespace {

// A small catalog with the shapes the real files have: a German file that
// lacks some English texts, an English file that lacks others.
Catalog TestCatalog() {
  static const std::vector<LocaleFile> files = {
      {"en", R"({"연결됨": "Connected", "영어만": "English only", "%s와 %s": "%[2]s and %[1]s",
                 "빈 값": "", "숫자": 5, "%d개": "%d items"})"},
      {"de", R"({"연결됨": "Verbunden", "%s와 %s": "%[2]s und %[1]s", "독일어만": "Nur Deutsch",
                 "%d개": "%d Stück %s"})"},
      {"fr", R"(["not", "an", "object"])"},
      {"es", R"({"연결됨": "Conectado", )"},
      {"ja", "{\"\xEC\x97\xB0\xEA\xB2\xB0\xEB\x90\xA8\": \"\xE6\x8E\xA5\xE7\xB6\x9A\xFF\"}"},
      {"ko", R"({"연결됨": "should never be used"})"},
  };
  return Catalog::FromFiles(files);
}

TEST(Catalog, LookupFallsBackToEnglishThenKorean) {
  const Catalog catalog = TestCatalog();
  struct Case {
    std::string_view code, ko, want;
  } cases[] = {
      {"de", "연결됨", "Verbunden"},         // own entry
      {"de", "영어만", "English only"},      // missing in German: English
      {"de", "없는 텍스트", "없는 텍스트"},  // missing in both: Korean
      {"en", "독일어만", "독일어만"},        // other languages' entries never leak
      {"en", "연결됨", "Connected"},
      {"en", "빈 값", "빈 값"},              // empty values are no translation
      {"en", "숫자", "숫자"},                // nor are non-texts
      {"fr", "연결됨", "Connected"},         // a file that is not an object is skipped
      {"es", "연결됨", "Connected"},         // so is a truncated file
      {"pt-br", "연결됨", "Connected"},      // no file at all
      {"", "연결됨", "Connected"},           // the empty code reads as English
      {"ko", "연결됨", "연결됨"},            // the source language is never looked up
      {"ja", "연결됨", "接続\xEF\xBF\xBD"},  // an invalid byte becomes U+FFFD, the entry stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalog.T(c.code, c.ko), c.want) << c.code << " " << c.ko;
  }
  for (std::string_view code : {"ko", "en", "de", "fr", "", "xx"}) {
    EXPECT_EQ(catalog.T(code, ""), "") << code;
  }
  EXPECT_TRUE(catalog.Has("de"));
  EXPECT_TRUE(catalog.Has("ja"));
  EXPECT_FALSE(catalog.Has("fr"));
  EXPECT_FALSE(catalog.Has("es"));
  EXPECT_FALSE(catalog.Has("ko"));
}

TEST(Catalog, FoundTextsPointIntoTheCatalog) {
  const Catalog catalog = TestCatalog();
  std::string key = "영어만";
  std::string_view found = catalog.T("de", key);
  key.assign(key.size(), 'x');  // the answer must not depend on the caller's buffer
  EXPECT_EQ(found, "English only");
}

TEST(Catalog, DictIsEnglishOverwrittenByTheLanguage) {
  const Catalog catalog = TestCatalog();
  EXPECT_TRUE(catalog.Dict("ko").empty());
  const std::map<std::string, std::string> want_de = {
      {"연결됨", "Verbunden"},     {"영어만", "English only"}, {"%s와 %s", "%[2]s und %[1]s"},
      {"독일어만", "Nur Deutsch"}, {"%d개", "%d Stück %s"},
  };
  EXPECT_EQ(catalog.Dict("de"), want_de);
  EXPECT_EQ(catalog.Dict("fr"), catalog.Dict("en"));
  EXPECT_EQ(catalog.Dict("en").size(), 4u);
}

TEST(Catalog, TranslatedFormats) {
  const Catalog catalog = TestCatalog();
  // Translations may reorder their arguments.
  EXPECT_EQ(base::Sprintf(catalog.T("de", "%s와 %s"), "A", "B"), "B und A");
  EXPECT_EQ(base::Sprintf(catalog.T("ko", "%s와 %s"), "A", "B"), "A와 B");
  // A translation that wants more arguments than the code passes marks the
  // gap instead of failing; one that gets too many marks the surplus.
  std::string missing = base::Sprintf(catalog.T("de", "%d개"), 3);
  EXPECT_EQ(missing.rfind("3 Stück ", 0), 0u) << missing;
  EXPECT_NE(missing.find("MISSING"), std::string::npos) << missing;
  std::string extra = base::Sprintf(catalog.T("en", "%d개"), 3, "x");
  EXPECT_EQ(extra.rfind("3 items", 0), 0u) << extra;
  EXPECT_NE(extra.find("EXTRA"), std::string::npos) << extra;
}

TEST(Catalog, BadFilesNeverThrow) {
  static constexpr char kNulInText[] = "{\"a\": \"x\0y\"}";
  const std::vector<LocaleFile> files = {
      {"en", ""},
      {"de", "\xFF\xFE{"},
      {"fr", "null"},
      {"es", R"({"a": {"nested": "x"}, "b": ["x"], "c": null, "d": true, "e": "E"})"},
      {"ja", std::string_view(kNulInText, sizeof(kNulInText) - 1)},
      {"zh-cn", "{\"a\": \"\\ud800\"}"},
  };
  const Catalog catalog = Catalog::FromFiles(files);
  EXPECT_FALSE(catalog.Has("en"));
  EXPECT_FALSE(catalog.Has("de"));
  EXPECT_FALSE(catalog.Has("fr"));
  EXPECT_EQ(catalog.T("es", "e"), "E");
  EXPECT_EQ(catalog.T("es", "a"), "a");
  EXPECT_EQ(catalog.T("ja", "a"), "a");
  EXPECT_EQ(catalog.T("zh-cn", "a"), "a");
}

}  // namespace
}  // namespace i18n
