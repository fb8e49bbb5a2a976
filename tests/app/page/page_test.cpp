// The page in headless Chromium against a real node: each main path is
// driven through the page by tests/web/real.mjs and checked here, in the
// node's own state. Skipped when node, chromium or playwright-core is missing
// (scripts/setup installs them).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/harness.h"
#include "app/page/files_pair.h"
#include "assets/files.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
  const char* dir = std::getenv("KP_SOURCE_DIR");
  return dir ? dir : ".";
}

// Why the page cannot be driven here, or "".
std::string PageToolsMissing() {
  if (std::system("command -v node >/dev/null 2>&1") != 0) return "node is not installed";
  const char* chromium = std::getenv("KP_CHROMIUM");
  if (!fs::exists(chromium ? chromium : "/usr/bin/chromium")) return "chromium is not installed";
  const char* modules = std::getenv("KP_NODE_MODULES");
  const char* home = std::getenv("HOME");
  const fs::path pw = modules ? fs::path(modules) / "playwright-core"
                              : fs::path(home ? home : "/") / ".cache/kestrelpass/npm/node_modules/playwright-core";
  if (!fs::exists(pw)) return "playwright-core is not installed";
  return "";
}

// Runs one scenario of tests/web/real.mjs against the page; returns its
// output when it failed, "" when the page did its part.
std::string DrivePage(const std::string& scenario, const std::string& address, const std::string& peer = "") {
  const std::string cmd =
      "node '" + SourceDir() + "/tests/web/real.mjs' " + scenario + " '" + address + "' '" + peer + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "cannot start node";
  std::string out;
  std::array<char, 512> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return out.empty() ? "real.mjs failed" : out;
}

#define SKIP_WITHOUT_PAGE_TOOLS()                                \
  do {                                                           \
    const std::string why = PageToolsMissing();                  \
    if (!why.empty()) GTEST_SKIP() << why << " (scripts/setup)"; \
  } while (0)

netx::Request Asker(std::stop_token cancelled) {
  netx::Request r;
  r.name = "asker";
  r.os = "windows";
  r.ip = "127.0.0.9";
  r.check = "123 456";
  r.cancelled = cancelled;
  return r;
}

TEST(UIPage, ARequestIsApprovedInItsDialog) {
  SKIP_WITHOUT_PAGE_TOOLS();
  TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
  ASSERT_TRUE(s.node) << s.error;
  auto page = s.node->Page().StartUI(s.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  std::stop_source give_up;
  std::atomic<int> answer{-1};
  std::jthread asking([&] { answer = s.node->Pair().Approve(Asker(give_up.get_token())) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return s.node->Pair().InRequests().size() == 1; }));
  EXPECT_EQ(DrivePage("approve", *page), "");
  EXPECT_TRUE(Eventually([&] { return answer.load() != -1; }, 30s));
  give_up.request_stop();
  asking.join();
  EXPECT_EQ(answer.load(), 1);
}

// Refused in its dialog (real.mjs waits for the dialog to close once the
// request is answered).
TEST(UIPage, ARefusedRequestClosesItsDialog) {
  SKIP_WITHOUT_PAGE_TOOLS();
  TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
  ASSERT_TRUE(s.node) << s.error;
  auto page = s.node->Page().StartUI(s.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  std::stop_source give_up;
  std::atomic<int> answer{-1};
  std::jthread asking([&] { answer = s.node->Pair().Approve(Asker(give_up.get_token())) ? 1 : 0; });
  ASSERT_TRUE(Eventually([&] { return s.node->Pair().InRequests().size() == 1; }));
  EXPECT_EQ(DrivePage("deny", *page), "");
  EXPECT_TRUE(Eventually([&] { return answer.load() != -1; }, 30s));
  give_up.request_stop();
  asking.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_TRUE(s.node->Pair().InRequests().empty());
}

// F ("asker") invites this computer, and then asks for approval instead:
// the request's dialog takes the place of the code prompt, and once it is
// refused in the page no dialog is left, the old prompt included.
TEST(UIPage, ARefusedRequestBringsBackNoPromptOfTheSameComputer) {
  SKIP_WITHOUT_PAGE_TOOLS();
  TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
  TestNode f("asker", "f000000000000000");
  ASSERT_TRUE(s.node && f.node) << s.error << f.error;
  OwnGroup(f, "ffffffffffffffff", "5678");
  f.node->Dial().Seen().Remember(FoundOf(s));
  auto page = s.node->Page().StartUI(s.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  ASSERT_TRUE(f.node->Pair().InvitePeer({}, s.node->ID()));
  ASSERT_TRUE(s.node->Pair().Prompt());
  ASSERT_TRUE(f.node->Pair().SendRequest({}, "addr:" + s.Addr(), s.Addr(), "subject"));
  ASSERT_TRUE(Eventually([&] { return s.node->Pair().InRequests().size() == 1; }));
  EXPECT_EQ(DrivePage("deny", *page), "");
  EXPECT_TRUE(Eventually([&] { return f.node->Pair().OutRequests().empty(); }));
  EXPECT_FALSE(s.node->Pair().Prompt());
}

TEST(UIPage, TheCodePromptIsAnswered) {
  SKIP_WITHOUT_PAGE_TOOLS();
  TestNode s("subject", "s000000000000000", [](settings::Options& o) { o.GUI = true; });
  TestNode c("caller", "c000000000000000");
  ASSERT_TRUE(s.node && c.node) << s.error << c.error;
  OwnGroup(c, "cccccccccccccccc", "5678");
  s.node->Dial().Seen().Remember(FoundOf(c));
  c.node->Dial().Seen().Remember(FoundOf(s));
  auto page = s.node->Page().StartUI(s.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  auto invited = c.node->Pair().InvitePeer({}, s.node->ID());
  ASSERT_TRUE(invited) << invited.error().Text();
  ASSERT_TRUE(Eventually([&] { return s.node->Pair().Prompt().has_value(); }));
  EXPECT_EQ(DrivePage("prompt", *page), "");
  EXPECT_TRUE(Linked(s, c));
}

// A second load of the page in the same browser fetches none of its fixed
// files (the fonts are most of a first load) again: the browser keeps them
// and asks by their tags.
TEST(UIPage, ASecondLoadFetchesOnlyWhatChanged) {
  SKIP_WITHOUT_PAGE_TOOLS();
  TestNode a("a", kIdA, [](settings::Options& o) { o.GUI = true; });
  ASSERT_TRUE(a.node) << a.error;
  auto page = a.node->Page().StartUI(a.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(DrivePage("again", *page), "");
}

TEST(UIPage, APeerDraggedToTheLeftIsSavedThere) {
  SKIP_WITHOUT_PAGE_TOOLS();
  TestNode a("a", kIdA);
  TestNode b("b", kIdB);
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto page = a.node->Page().StartUI(a.stop.get_token());
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(DrivePage("side", *page, b.node->ID()), "");
  EXPECT_TRUE(Eventually([&] { return a.Layout("b").rfind("left", 0) == 0; })) << a.Layout("b");
}

// The console's settings form in a browser says of a computer whose side
// nobody chose what the console's status says, and saving it as shown
// leaves the side unchosen.
TEST(UIPage, TheSettingsFormShowsAnUnchosenSideAsTheStatusDoes) {
  SKIP_WITHOUT_PAGE_TOOLS();
  Lines lines;
  TestNode a("a", kIdA);
  TestNode b("b", kIdB);
  ASSERT_TRUE(a.node && b.node);
  b.Dial(a);
  ASSERT_TRUE(Linked(a, b));
  constexpr std::string_view kUnchosen = i18n::Key("위치 아직 정하지 않음(처음 계속 미는 쪽으로 자동 결정)");
  const auto said = [&] {
    int n = 0;
    for (const auto& l : lines.All()) n += l.starts_with("  - b: ") && l.find(i18n::T(kUnchosen)) != std::string::npos;
    return n;
  };
  a.node->Status().PrintStatus();
  ASSERT_TRUE(Eventually([&] { return said() == 1; })) << ::testing::PrintToString(lines.All());
  // The browser asks for English.
  const std::string form = "http://127.0.0.1:" + std::to_string(a.node->Port()) + "/settings";
  EXPECT_EQ(DrivePage("form", form, std::string(i18n::Lang("en").T(kUnchosen))), "");
  a.node->Status().PrintStatus();
  EXPECT_TRUE(Eventually([&] { return said() == 2; })) << ::testing::PrintToString(lines.All());
}

TEST(UIPage, FilesDroppedOnAPeerAreReceived) {
  SKIP_WITHOUT_PAGE_TOOLS();
  FilesPair pair;
  ASSERT_NO_FATAL_FAILURE(pair.Start());
  EXPECT_EQ(DrivePage("drop", pair.page, pair.b.node->ID()), "");
  const auto down = pair.Downloads("b");
  ASSERT_TRUE(Eventually([&] { return fs::exists(down / "note.txt") && fs::exists(down / "한글 이름.txt"); }, 30s));
  std::ifstream f(down / "note.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "dropped text");
}

// A single large file: the page's status line moves while the file is
// handed to the node (real.mjs checks), and the peer receives it whole.
TEST(UIPage, ALargeDroppedFileShowsItsProgressByBytes) {
  SKIP_WITHOUT_PAGE_TOOLS();
  FilesPair pair;
  ASSERT_NO_FATAL_FAILURE(pair.Start());
  EXPECT_EQ(DrivePage("dropbig", pair.page, pair.b.node->ID()), "");
  const auto got = pair.Downloads("b") / "big.bin";
  EXPECT_TRUE(Eventually(
      [&] {
        std::error_code ec;
        return fs::file_size(got, ec) == (96u << 20);
      },
      60s));
}

}  // namespace
}  // namespace app::testing
