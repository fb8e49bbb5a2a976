#include "app/webport/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace app {
namespace {

// A byte source that hands out `data` in pieces of at most `piece` bytes,
// then reports the end (or an error, when `fail_at_end`).
webport::HttpReadFn Source(const std::string& data, size_t piece, bool fail_at_end = false) {
  auto pos = std::make_shared<size_t>(0);
  return [data, piece, fail_at_end, pos](std::span<char> buf) -> base::Result<size_t> {
    if (*pos >= data.size()) {
      if (fail_at_end) return base::Fail(base::Error("deadline"));
      return size_t{0};
    }
    const size_t n = std::min({piece, buf.size(), data.size() - *pos});
    std::memcpy(buf.data(), data.data() + *pos, n);
    *pos += n;
    return n;
  };
}

std::string Headers(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += "X-Line-" + std::to_string(i) + ": v\r\n";
  return out;
}

struct ReadCase {
  const char* name;
  std::string raw;
  bool ok;
  std::string method = "";
  std::string path = "";
  std::string body = "";
};

TEST(ReadHTTP, TableOfRequestsInEveryPieceSize) {
  const std::string big_header = "GET / HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n";
  const std::string body_past_limit =
      "POST /pair HTTP/1.1\r\nContent-Length: 32768\r\nX-Pad: " + std::string(40000, 'p') + "\r\n\r\n" +
      std::string(32768, 'b');
  const std::vector<ReadCase> cases = {
      {"plain GET", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", true, "GET", "/x"},
      {"bare line feeds", "GET /x HTTP/1.1\nHost: a\n\n", true, "GET", "/x"},
      {"no version", "GET /x\r\n\r\n", true, "GET", "/x"},
      {"method case kept", "gEt /x HTTP/1.1\r\n\r\n", true, "gEt", "/x"},
      {"any method token", "BREW /pot HTTP/1.1\r\n\r\n", true, "BREW", "/pot"},
      {"runs of blanks", "GET  \t /x   HTTP/1.1\r\n\r\n", true, "GET", "/x"},
      {"absolute URL", "GET http://h:1/f/win?x=1 HTTP/1.1\r\n\r\n", true, "GET", "/f/win"},
      {"escaped path", "GET /a%20b HTTP/1.1\r\n\r\n", true, "GET", "/a b"},
      {"plus stays in path", "GET /a+b HTTP/1.1\r\n\r\n", true, "GET", "/a+b"},
      {"body of its length", "POST /pair HTTP/1.1\r\nContent-Length: 4\r\n\r\n1234tail", true, "POST", "/pair", "1234"},
      {"length 0 reads no body", "POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\nxyz", true, "POST", "/p", ""},
      {"negative length", "POST /p HTTP/1.1\r\nContent-Length: -4\r\n\r\n", true, "POST", "/p", ""},
      {"length past the cap", "POST /p HTTP/1.1\r\nContent-Length: 32769\r\n\r\n", true, "POST", "/p", ""},
      {"length not a number", "POST /p HTTP/1.1\r\nContent-Length: 4x\r\n\r\n", true, "POST", "/p", ""},
      {"HEAD", "HEAD / HTTP/1.1\r\n\r\n", true, "HEAD", "/"},
      {"missing Host", "GET /show HTTP/1.1\r\n\r\n", true, "GET", "/show"},
      // Refused: closed without an answer.
      {"method alone", "GET\r\n\r\n", false},
      {"empty line", "\r\n", false},
      {"nothing", "", false},
      {"no line end", "GET / HTTP/1.1", false},
      {"headers cut", "GET / HTTP/1.1\r\nHost: a\r\n", false},
      {"relative target", "GET x HTTP/1.1\r\n\r\n", false},
      {"bad escape", "GET /%zz HTTP/1.1\r\n\r\n", false},
      {"cut escape", "GET /%2 HTTP/1.1\r\n\r\n", false},
      {"control character", std::string("GET /a\x01z HTTP/1.1\r\n\r\n"), false},
      {"scheme without slash", "GET mailto:x HTTP/1.1\r\n\r\n", false},
      {"body cut short", "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234", false},
      {"over 64 KiB of headers", big_header, false},
      {"body announced within its cap but past the request limit", body_past_limit, false},
  };
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
      auto got = webport::ReadHTTP(Source(c.raw, piece));
      ASSERT_EQ(got.has_value(), c.ok);
      if (!c.ok) continue;
      EXPECT_EQ(got->method, c.method);
      EXPECT_EQ(got->path, c.path);
      EXPECT_EQ(got->body, c.body);
    }
  }
}

TEST(ReadHTTP, HeadersAreTrimmedLowerCasedAndTheLastOneWins) {
  auto got = webport::ReadHTTP(Source(
      "GET / HTTP/1.1\r\n  User-Agent :  curl/8.0  \r\nno colon here\r\nX-KestrelPass: a\r\nx-kestrelpass: quit\r\n"
      "Empty:\r\n\r\n",
      3));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Header("user-agent"), "curl/8.0");
  EXPECT_EQ(got->Header("x-kestrelpass"), "quit");
  EXPECT_EQ(got->Header("empty"), "");
  EXPECT_EQ(got->header.count("no colon here"), 0u);
  EXPECT_EQ(got->header.size(), 3u);
}

TEST(ReadHTTP, OnlyTheFirstHundredHeaderLinesAreHeaders) {
  // With 150 lines the 101st is never read as a header.
  auto got = webport::ReadHTTP(Source("GET / HTTP/1.1\r\n" + Headers(150) + "\r\n", 4096));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->header.size(), 100u);
  EXPECT_EQ(got->header.count("x-line-99"), 1u);
  EXPECT_EQ(got->header.count("x-line-100"), 0u);
}

TEST(ReadHead, HeadersAreBoundedAndTheBodyIsLeftToTheCaller) {
  struct Case {
    const char* name;
    std::string raw;
    size_t limit;
    bool ok;
    std::string rest;  // the bytes after the headers that were read with them
  };
  const std::vector<Case> cases = {
      {"the body's beginning comes back", "POST /a HTTP/1.1\r\nContent-Length: 9\r\n\r\n12345", 4096, true, "12345"},
      {"a hundred header lines", "GET / HTTP/1.1\r\n" + Headers(100) + "\r\n", 65536, true, ""},
      {"one line more is refused", "GET / HTTP/1.1\r\n" + Headers(101) + "\r\n", 65536, false, ""},
      {"a million lines are not read", "GET / HTTP/1.1\r\n" + Headers(1000000), 65536, false, ""},
      {"past the byte limit", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 4096, false, ""},
      {"headers that never end", "GET / HTTP/1.1\r\nHost: a\r\n", 65536, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t pulled = 0;
    const webport::HttpReadFn source = Source(c.raw, 4096);
    auto got = webport::ReadHead(
        [&](std::span<char> buf) {
          auto n = source(buf);
          if (n) pulled += *n;
          return n;
        },
        c.limit);
    ASSERT_EQ(got.has_value(), c.ok);
    EXPECT_LE(pulled, c.limit);
    if (!c.ok) continue;
    EXPECT_EQ(got->rest, c.rest);
    EXPECT_TRUE(got->req.body.empty());
  }
}

TEST(ReadHTTP, QueryValuesAreDecoded) {
  auto got = webport::ReadHTTP(Source("GET /settings?saved=1&a=x+y%21&bad=%zz&b;c=1&&flag HTTP/1.1\r\n\r\n", 4096));
  ASSERT_TRUE(got);
  EXPECT_EQ(webport::FirstValue(got->query, "saved"), "1");
  EXPECT_EQ(webport::FirstValue(got->query, "a"), "x y!");
  EXPECT_FALSE(webport::HasValue(got->query, "bad"));
  EXPECT_FALSE(webport::HasValue(got->query, "b;c"));
  EXPECT_TRUE(webport::HasValue(got->query, "flag"));
}

TEST(ReadHTTP, ASourceThatFailsEndsTheRead) {
  // A slow sender past its deadline looks like this to the reader.
  EXPECT_FALSE(webport::ReadHTTP(Source("GET / HTTP/1.1\r\nHost: a\r\n", 5, true)));
  EXPECT_FALSE(webport::ReadHTTP(Source("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n12", 5, true)));
}

TEST(ParseForm, BrokenPairsRefuseTheWholeForm) {
  auto ok = webport::ParseForm("token=ab&clip_share=1&peer0=%ED%95%9C+b&side0=left");
  ASSERT_TRUE(ok);
  EXPECT_EQ(webport::FirstValue(*ok, "peer0"), "한 b");
  EXPECT_FALSE(webport::ParseForm("token=ab&x=%G1"));
  EXPECT_FALSE(webport::ParseForm("token=ab;x=1"));
  EXPECT_TRUE(webport::ParseForm(""));
}

TEST(SplitLang, OnlyALowerCaseCodeAfterTheLastSlashIsCut) {
  struct Case {
    const char* in;
    const char* path;
    const char* lang;
  };
  const Case cases[] = {
      {"/ja", "/", "ja"},         {"/i/pt-br", "/i", "pt-br"}, {"/f/win/de", "/f/win", "de"},
      {"/ja/", "/ja/", "en"},     {"/JA", "/JA", "en"},        {"/", "/", "en"},
      {"/i", "/i", "en"},         {"/zh-cn", "/", "zh-cn"},    {"/settings/ko", "/settings", "ko"},
      {"/x/jap", "/x/jap", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto [path, lang] = webport::SplitLang(c.in, "en");
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(lang, c.lang);
  }
}

TEST(FormatResponse, HeaderBlockAndHeadWithoutBody) {
  EXPECT_EQ(webport::FormatResponse(303, "text/plain; charset=utf-8", "", {"Location: /settings?saved=1"}),
            "HTTP/1.1 303 See Other\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\nLocation: /settings?saved=1\r\n\r\n");
  const std::string head = webport::FormatResponse(200, "text/plain; charset=utf-8", "KestrelPass", {}, true);
  EXPECT_TRUE(head.ends_with("Content-Length: 11\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")) << head;
  for (int s : {200, 303, 400, 403, 404, 405, 413, 429, 500}) EXPECT_FALSE(webport::StatusText(s).empty()) << s;
  EXPECT_TRUE(webport::StatusText(418).empty());
}

TEST(HtmlEscape, TextAndAttributeCharacters) {
  EXPECT_EQ(webport::HtmlEscape(R"(<b a="1">'x' & y</b>)"), "&lt;b a=&#34;1&#34;&gt;&#39;x&#39; &amp; y&lt;/b&gt;");
}

}  // namespace
}  // namespace app
