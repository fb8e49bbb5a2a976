// The Windows clipboard of clipboard sharing: text with its line ends and
// limits, file lists in the drop-file format, and the checks that keep a
// short or unterminated block from being read past. The clipboard calls are
// faked through the procedure table (a clipboard of the test's own that
// holds real global blocks); the global-memory calls and DragQueryFileW are
// the system's.
#include "platform/windows/clipboard_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/win_procs.h"
#include "platform/windows/procs_windows.h"

namespace platform::win {
namespace {

// The test's clipboard: formats to blocks, whether it is open, and what the
// fake should refuse.
struct FakeBoard {
  std::map<UINT, HANDLE> data;
  bool open = false;
  int opens = 0;
  int closes = 0;
  int refuse_opens = 0;     // this many opens fail first
  bool refuse_set = false;  // SetClipboardData refuses every format
  UINT refuse_format = 0;   // SetClipboardData refuses this one
  std::map<std::wstring, UINT> names;
  DWORD seq = 7;
  HWND owner = nullptr;

  void Clear() {
    for (auto& [f, h] : data) GlobalFree(h);
    *this = FakeBoard{};
  }
};
FakeBoard g_board;

BOOL WINAPI fakeOpen(HWND owner) {
  if (g_board.refuse_opens > 0) {
    --g_board.refuse_opens;
    return FALSE;
  }
  g_board.open = true;
  g_board.owner = owner;
  ++g_board.opens;
  return TRUE;
}
BOOL WINAPI fakeClose() {
  g_board.open = false;
  ++g_board.closes;
  return TRUE;
}
BOOL WINAPI fakeEmpty() {
  if (!g_board.open) return FALSE;
  for (auto& [f, h] : g_board.data) GlobalFree(h);
  g_board.data.clear();
  ++g_board.seq;
  return TRUE;
}
HANDLE WINAPI fakeGet(UINT format) {
  if (!g_board.open) return nullptr;
  auto it = g_board.data.find(format);
  return it == g_board.data.end() ? nullptr : it->second;
}
HANDLE WINAPI fakeSet(UINT format, HANDLE h) {
  if (!g_board.open || g_board.refuse_set || format == g_board.refuse_format) return nullptr;
  g_board.data[format] = h;
  ++g_board.seq;
  return h;
}
BOOL WINAPI fakeAvailable(UINT format) { return g_board.data.contains(format) ? TRUE : FALSE; }
UINT WINAPI fakeRegister(LPCWSTR name) {
  auto [it, added] = g_board.names.emplace(name, 0xC000 + static_cast<UINT>(g_board.names.size()));
  return it->second;
}
DWORD WINAPI fakeSeq() { return g_board.seq; }

HANDLE blockOf(const void* p, size_t n) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, n);
  std::memcpy(GlobalLock(h), p, n);
  GlobalUnlock(h);
  return h;
}
std::vector<uint8_t> bytesOf(HANDLE h) {
  const size_t n = GlobalSize(h);
  const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> out(p, p + n);
  GlobalUnlock(h);
  return out;
}
std::u16string unitsOf(HANDLE h) {
  auto b = bytesOf(h);
  return std::u16string(reinterpret_cast<const char16_t*>(b.data()), b.size() / 2);
}
void putText(const std::u16string& units) { g_board.data[CF_UNICODETEXT] = blockOf(units.data(), units.size() * 2); }

class WinClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { g_board.Clear(); }
  void TearDown() override { g_board.Clear(); }

  std::unique_ptr<desktop::Clipboard> clip_ = NewClipboard();
  base::win::ScopedProcOverride<decltype(win::OpenClipboard)> open_{win::OpenClipboard, &fakeOpen};
  base::win::ScopedProcOverride<decltype(win::CloseClipboard)> close_{win::CloseClipboard, &fakeClose};
  base::win::ScopedProcOverride<decltype(win::EmptyClipboard)> empty_{win::EmptyClipboard, &fakeEmpty};
  base::win::ScopedProcOverride<decltype(win::GetClipboardData)> get_{win::GetClipboardData, &fakeGet};
  base::win::ScopedProcOverride<decltype(win::SetClipboardData)> set_{win::SetClipboardData, &fakeSet};
  base::win::ScopedProcOverride<decltype(win::IsClipboardFormatAvailable)> avail_{win::IsClipboardFormatAvailable,
                                                                                  &fakeAvailable};
  base::win::ScopedProcOverride<decltype(win::RegisterClipboardFormatW)> reg_{win::RegisterClipboardFormatW,
                                                                              &fakeRegister};
  base::win::ScopedProcOverride<decltype(win::GetClipboardSequenceNumber)> seq_{win::GetClipboardSequenceNumber,
                                                                                &fakeSeq};
};

TEST_F(WinClipboardTest, TextIsWrittenWithCrLfAndWithoutNulAndReadBackWithLf) {
  struct Case {
    std::string name;
    std::string text;
    std::u16string units;  // on the clipboard, terminator included
    std::string back;      // read back
  };
  const std::vector<Case> cases = {
      {"line ends", "a\r\nb\nc\rd", std::u16string(u"a\r\nb\r\nc\rd\0", 10), "a\nb\nc\rd"},
      {"empty clears", "", std::u16string(u"\0", 1), ""},
      {"nul removed", std::string("x\0y", 3), std::u16string(u"xy\0", 3), "xy"},
      {"korean", "안녕\n하세요", std::u16string(u"안녕\r\n하세요\0", 8), "안녕\n하세요"},
      {"outside the basic plane", "😀", std::u16string(u"😀\0", 3), "😀"},
      {"invalid byte", "a\xff", std::u16string(u"a\uFFFD\0", 3), "a\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD before = g_board.seq;
    ASSERT_TRUE(clip_->WriteText(c.text).has_value());
    ASSERT_TRUE(g_board.data.contains(CF_UNICODETEXT));
    EXPECT_EQ(unitsOf(g_board.data[CF_UNICODETEXT]), c.units);
    // Opened without an owner window, and closed again.
    EXPECT_EQ(g_board.owner, nullptr);
    EXPECT_FALSE(g_board.open);
    EXPECT_NE(clip_->Seq(), before);
    auto read = clip_->ReadText(1 << 20);
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(read->ok);
    EXPECT_FALSE(read->too_big);
    EXPECT_EQ(read->text, c.back);
    EXPECT_FALSE(g_board.open);
  }
}

TEST_F(WinClipboardTest, ReadingKeepsToTheLimitAndToTheBlock) {
  struct Case {
    std::string name;
    std::u16string units;
    int64_t limit;
    bool ok;
    bool too_big;
    std::string text;
    bool error = false;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", std::u16string(u"abcd\0", 5), 4, true, false, "abcd"},
      {"one byte over", std::u16string(u"abcde\0", 6), 4, false, true, ""},
      // Converted, "가" is three bytes: the limit counts UTF-8 bytes.
      {"limit in bytes", std::u16string(u"가가\0", 3), 5, false, true, ""},
      // Folding would bring it under the limit, but the block is too big
      // to be read at all.
      {"block over the limit", std::u16string(u"\r\n\r\n\r\n\0", 7), 4, false, true, ""},
      {"text ends at the first zero", std::u16string(u"ab\0cd\0", 6), 10, true, false, "ab"},
      {"an empty text is a text", std::u16string(u"\0", 1), 10, true, false, ""},
      {"unpaired surrogate", std::u16string(u"a\xD800\0", 3), 10, true, false, "a\uFFFD"},
      // Written by a program that left the terminator out: not read past
      // the block, and not taken.
      {"no terminator", std::u16string(u"abc"), 10, false, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_board.Clear();
    putText(c.units);
    auto read = clip_->ReadText(c.limit);
    ASSERT_EQ(read.has_value(), !c.error);
    EXPECT_FALSE(g_board.open);
    if (c.error) continue;
    EXPECT_EQ(read->ok, c.ok);
    EXPECT_EQ(read->too_big, c.too_big);
    EXPECT_EQ(read->text, c.text);
  }
}

TEST_F(WinClipboardTest, PrivateCopiesAndMissingTextReadAsNoText) {
  struct Case {
    std::string name;
    const wchar_t* privacy;  // a privacy format beside the text, or none
    bool text;
  };
  const std::vector<Case> cases = {
      {"monitor exclusion", L"ExcludeClipboardContentFromMonitorProcessing", true},
      {"viewer ignore", L"Clipboard Viewer Ignore", true},
      {"no text at all", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_board.Clear();
    if (c.text) putText(std::u16string(u"secret\0", 7));
    if (c.privacy != nullptr) g_board.data[fakeRegister(c.privacy)] = blockOf("", 1);
    auto read = clip_->ReadText(100);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->ok);
    EXPECT_EQ(read->text, "");
    // Told before the clipboard is opened.
    EXPECT_EQ(g_board.opens, 0);
  }
}

TEST_F(WinClipboardTest, ABusyClipboardIsAnErrorAndLeftAlone) {
  putText(std::u16string(u"kept\0", 5));
  g_board.refuse_opens = 20;
  EXPECT_FALSE(clip_->WriteText("new").has_value());
  EXPECT_EQ(unitsOf(g_board.data[CF_UNICODETEXT]), std::u16string(u"kept\0", 5));
  // The twentieth failure gives up; the twenty-first attempt would work.
  g_board.refuse_opens = 19;
  EXPECT_TRUE(clip_->WriteText("new").has_value());
  EXPECT_EQ(unitsOf(g_board.data[CF_UNICODETEXT]), std::u16string(u"new\0", 4));
}

TEST_F(WinClipboardTest, ARefusedWriteIsAnError) {
  g_board.refuse_set = true;
  EXPECT_FALSE(clip_->WriteText("x").has_value());
  EXPECT_FALSE(clip_->WriteFiles({"C:\\a.txt"}).has_value());
  EXPECT_FALSE(g_board.open);
}

TEST(DropFileBlock, HeaderThenWideNamesThenOneMoreZero) {
  const std::vector<uint8_t> b = DropFileBlock({"C:\\a", "D:\\가"});
  std::vector<uint8_t> want = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (char16_t u : std::u16string(u"C:\\a\0D:\\가\0\0", 11)) {
    want.push_back(static_cast<uint8_t>(u & 0xFF));
    want.push_back(static_cast<uint8_t>(u >> 8));
  }
  EXPECT_EQ(b, want);
}

TEST_F(WinClipboardTest, FileListsGoBothWaysMarkedForCopying) {
  const std::vector<std::string> paths = {"C:\\Users\\me\\a.txt", "C:\\폴더\\b c.bin", "Z:\\tmp\\x"};
  ASSERT_TRUE(clip_->WriteFiles(paths).has_value());
  ASSERT_TRUE(g_board.data.contains(CF_HDROP));
  EXPECT_EQ(bytesOf(g_board.data[CF_HDROP]), DropFileBlock(paths));
  const UINT effect = fakeRegister(L"Preferred DropEffect");
  ASSERT_TRUE(g_board.data.contains(effect));
  EXPECT_EQ(bytesOf(g_board.data[effect]), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_FALSE(g_board.open);
  // Read back through the shell's own DragQueryFileW.
  auto back = clip_->ReadFiles();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, paths);
}

TEST_F(WinClipboardTest, WritingFilesRefusesAnEmptyListAndSurvivesARefusedEffect) {
  putText(std::u16string(u"kept\0", 5));
  EXPECT_FALSE(clip_->WriteFiles({}).has_value());
  EXPECT_EQ(g_board.opens, 0);
  EXPECT_TRUE(g_board.data.contains(CF_UNICODETEXT));
  // The system refusing the drop effect alone leaves the list in place.
  g_board.refuse_format = fakeRegister(L"Preferred DropEffect");
  ASSERT_TRUE(clip_->WriteFiles({"C:\\a"}).has_value());
  EXPECT_TRUE(g_board.data.contains(CF_HDROP));
  EXPECT_FALSE(g_board.data.contains(g_board.refuse_format));
  EXPECT_FALSE(g_board.data.contains(CF_UNICODETEXT));
}

TEST_F(WinClipboardTest, DropListsAreCheckedBeforeTheyAreRead) {
  auto wide = [](std::u16string names) {
    std::vector<uint8_t> b = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    for (char16_t u : names) {
      b.push_back(static_cast<uint8_t>(u & 0xFF));
      b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return b;
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> block;
    bool ok;
    std::vector<std::string> paths;
  };
  std::vector<uint8_t> bad_offset = wide(std::u16string(u"C:\\a\0\0", 6));
  bad_offset[0] = 200;
  std::vector<uint8_t> ansi = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (char c : std::string("C:\\n.txt\0\0", 10)) ansi.push_back(static_cast<uint8_t>(c));
  std::vector<uint8_t> ansi_cut(ansi.begin(), ansi.end() - 2);
  const std::vector<Case> cases = {
      {"two names", wide(std::u16string(u"C:\\a\0C:\\b\0\0", 11)), true, {"C:\\a", "C:\\b"}},
      {"empty name skipped", wide(std::u16string(u"C:\\a\0\0", 6)), true, {"C:\\a"}},
      {"no names", wide(std::u16string(u"\0\0", 2)), true, {}},
      {"ansi names", ansi, true, {"C:\\n.txt"}},
      // Cut short by its writer: no closing zero inside the block.
      {"list runs off the block", wide(std::u16string(u"C:\\a\0C:\\b")), false, {}},
      {"ansi list runs off the block", ansi_cut, false, {}},
      {"shorter than its header", {20, 0, 0, 0, 0, 0}, false, {}},
      {"list offset past the block", bad_offset, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_board.Clear();
    g_board.data[CF_HDROP] = blockOf(c.block.data(), c.block.size());
    auto read = clip_->ReadFiles();
    EXPECT_FALSE(g_board.open);
    ASSERT_EQ(read.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.paths);
    }
  }
}

TEST_F(WinClipboardTest, NoListOnTheClipboardIsAnEmptyList) {
  auto read = clip_->ReadFiles();
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->empty());
  EXPECT_EQ(g_board.opens, 0);
}

}  // namespace
}  // namespace platform::win
