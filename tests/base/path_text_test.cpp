#include "base/path_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace base {
namespace {

namespace fs = std::filesystem;

std::u8string u8(std::string_view s) { return std::u8string(s.begin(), s.end()); }

// Names as peers send them: Korean (NFC and decomposed), an emoji outside
// the basic plane, accents, and plain ASCII.
const std::vector<std::string> kNames = {
    "plain.txt",
    "\xED\x95\x9C\xEA\xB8\x80 \xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C.txt",  // 한글 보고서.txt
    "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB",                               // 한 decomposed
    "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89.png",                               // two emoji
    "caf\xC3\xA9 na\xC3\xAFve",                                           // café naïve
};

TEST(PathText, ReadsAndWritesUTF8OnThisSystem) {
  for (const std::string& name : kNames) {
    const fs::path p = PathFromUTF8(name);
    // The library's own UTF-8 crossing is the reference on every system.
    EXPECT_EQ(p, fs::path(u8(name))) << name;
    EXPECT_TRUE(p.u8string() == u8(name)) << name;
    EXPECT_EQ(UTF8(p), name) << name;
    EXPECT_EQ(UTF8(fs::path(u8(name))), name) << name;
  }
}

TEST(PathText, KeepsFolderStructure) {
  const fs::path p = PathFromUTF8("\xED\x95\x9C/\xF0\x9F\x98\x80/x.txt");
  EXPECT_EQ(UTF8(p.filename()), "x.txt");
  EXPECT_EQ(UTF8(p.parent_path().filename()), "\xF0\x9F\x98\x80");
  EXPECT_EQ(fs::path(u8"\uD55C") / PathFromUTF8("\xF0\x9F\x98\x80"), p.parent_path());
}

TEST(PathText, InvalidTextNeverThrows) {
  for (std::string_view bad :
       {std::string_view("\xFF"), std::string_view("a\xC3"), std::string_view("\xED\xA0\x80z")}) {
    const fs::path p = PathFromUTF8(bad);
    const std::string back = UTF8(p);
    if constexpr (std::is_same_v<fs::path::value_type, char>) {
      EXPECT_EQ(back, bad);  // Byte paths keep their bytes.
    } else {
      EXPECT_NE(back.find("\xEF\xBF\xBD"), std::string::npos) << back;  // U+FFFD stands in.
    }
  }
}

// The UTF-16 units the Windows calls take, on every system: a rune beyond
// the basic plane is a surrogate pair, an invalid byte one U+FFFD, and a NUL
// stays for the caller to deal with.
TEST(PathText, WideUnitsAreUTF16) {
  struct Case {
    std::string_view utf8;
    std::vector<unsigned> want;
  };
  const Case cases[] = {
      {"", {}},
      {"a\xED\x95\x9C", {0x61, 0xD55C}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"x\xFFy", {0x78, 0xFFFD, 0x79}},
      {std::string_view("a\0b", 3), {0x61, 0, 0x62}},
  };
  for (const Case& c : cases) {
    const std::wstring w = WideFromUTF8(c.utf8);
    std::vector<unsigned> got;
    for (wchar_t u : w) got.push_back(static_cast<unsigned>(u));
    EXPECT_EQ(got, c.want) << c.utf8;
  }
}

// The names reach the file system as themselves: a file made through the
// crossing is listed by the system under the same name, and the library's
// UTF-8 reading of the listing agrees.
TEST(PathText, FilesKeepTheirNamesOnDisk) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("kp-path-text-" + std::to_string(rd()));
  fs::create_directories(dir);
  for (const std::string& name : kNames) {
    std::ofstream(dir / PathFromUTF8(name)) << name;
  }
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir)) {
    listed.push_back(UTF8(entry.path().filename()));
    std::ifstream in(entry.path());
    std::string body;
    std::getline(in, body);
    EXPECT_EQ(body, listed.back());
  }
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> want = kNames;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace base
