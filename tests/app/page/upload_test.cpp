// Uploads from the page: only into a batch that this page opened and has not
// handed over yet, and only what fits in the staging area's free space; an
// item that is refused leaves nothing behind.
#include "app/page/upload.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/files/batch.h"
#include "app/harness.h"
#include "app/page/files_pair.h"
#include "i18n/i18n.h"

namespace app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Tr(std::string_view ko) { return std::string(i18n::T(ko)); }
std::string Refusal(const std::string& text) { return json{{"error", text}}.dump() + "\n"; }
const std::string kOk = "{\"ok\":true}\n";

// Every entry below `dir`, relative, sorted.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A linked pair, node a's UI server, and a free-space answer the test sets.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pair.Start());
    cl = std::make_unique<httplib::Client>("127.0.0.1", pair.port);
    cl->set_read_timeout(60, 0);
  }

  fs::path Out() const { return pair.Stage("a") / "out"; }

  httplib::Headers Headers(const std::string& batch, const std::string& path, bool dir = false) {
    httplib::Headers h{{"X-Token", token}, {"X-Batch", batch}, {"X-Path", path}};
    if (dir) h.emplace("X-Dir", "1");
    return h;
  }
  std::string Put(const std::string& batch, const std::string& path, const std::string& body) {
    auto r = cl->Post("/api/upload", Headers(batch, path), body, "application/octet-stream");
    return r ? r->body : "no answer";
  }
  std::string PutDir(const std::string& batch, const std::string& path) {
    auto r = cl->Post("/api/upload", Headers(batch, path, true), "", "application/octet-stream");
    return r ? r->body : "no answer";
  }
  // A body sent in chunks, without a length.
  std::string PutChunked(const std::string& batch, const std::string& path, size_t size) {
    auto r = cl->Post(
        "/api/upload", Headers(batch, path),
        [size](size_t offset, httplib::DataSink& sink) {
          if (offset >= size) {
            sink.done();
            return true;
          }
          const std::string piece(std::min<size_t>(size - offset, 300), 'c');
          return sink.write(piece.data(), piece.size());
        },
        "application/octet-stream");
    return r ? r->body : "no answer";
  }
  std::string Send(const std::string& batch) {
    auto r = cl->Post("/api/sendfiles", httplib::Headers{{"X-Token", token}},
                      json{{"id", b.node->ID()}, {"batch", batch}}.dump(), "application/json");
    return r ? r->body : "no answer";
  }

  std::atomic<uint64_t> free{uint64_t{1} << 40};
  FilesPair pair{[this](const std::string& who, settings::Options& o) {
    if (who == "a") Fake(o).disk_free = [this](const std::string&) { return std::make_pair(free.load(), true); };
  }};
  TestNode& a = pair.a;
  TestNode& b = pair.b;
  const std::string& token = pair.token;
  std::unique_ptr<httplib::Client> cl;
};

TEST_F(Upload, OnlyABatchThisPageOpenedAndHasNotHandedOverTakesItems) {
  const std::string bad = Refusal(Tr("잘못된 요청입니다"));
  const std::string none = Refusal(Tr("보낼 파일이 없습니다"));

  // A folder that was there before this page opened its id is not the
  // page's: nothing is added to it, and what it holds stays.
  const std::string planted = "0000000000000000aaaaaaaa";
  fs::create_directories(Out() / planted);
  std::ofstream(Out() / planted / "old.txt") << "old";
  EXPECT_EQ(Put(planted, "new.txt", "new"), bad);
  EXPECT_EQ(PutDir(planted, "d"), bad);
  EXPECT_EQ(Tree(Out() / planted), std::vector<std::string>{"old.txt"});
  // The same client goes on after a refused body: it was read and dropped.
  const std::string batch = "1111111111111111bbbbbbbb";
  EXPECT_EQ(Put(batch, "one.txt", "1"), kOk);
  EXPECT_EQ(Put(batch, "d%2Ftwo.txt", "2"), kOk);

  // Handed over: no upload may follow into the folder the send reads.
  EXPECT_EQ(Send(batch), kOk);
  EXPECT_EQ(Put(batch, "late.txt", "late"), bad);
  EXPECT_EQ(PutDir(batch, "late"), bad);
  EXPECT_EQ(Send(batch), none);
  const auto down = pair.Downloads("b");
  ASSERT_TRUE(Eventually([&] { return fs::exists(down / "d/two.txt") && !fs::exists(Out() / batch); }));
  EXPECT_FALSE(fs::exists(down / "late.txt"));
  EXPECT_EQ(Put(batch, "later.txt", "x"), bad);
  EXPECT_FALSE(fs::exists(Out() / batch));

  // An id never opened here is refused for sending, and what lay under it
  // goes, as for any refused batch.
  EXPECT_EQ(Send(planted), none);
  EXPECT_FALSE(fs::exists(Out() / planted));
  // A refused send closes the batch too.
  const std::string lonely = "2222222222222222cccccccc";
  EXPECT_EQ(Put(lonely, "x.txt", "x"), kOk);
  auto r = cl->Post("/api/sendfiles", httplib::Headers{{"X-Token", token}},
                    json{{"id", "cccccccccccccccc"}, {"batch", lonely}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, Refusal(Tr("연결된 컴퓨터에만 보낼 수 있습니다")));
  EXPECT_EQ(Put(lonely, "y.txt", "y"), bad);
  EXPECT_FALSE(fs::exists(Out() / lonely));
}

TEST_F(Upload, AFileMustFitInTheFreeSpaceLessTheReserve) {
  free = static_cast<uint64_t>(files::kDiskReserve) + 1000;
  const auto no_space = [](int64_t need, int64_t left) {
    return Refusal(i18n::Errf("이 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 늘 비워 둘 공간 %s)",
                              files::SizeText(need), files::SizeText(left), files::SizeText(files::kDiskReserve))
                       .Text());
  };
  const int64_t left = files::kDiskReserve + 1000;

  // The first item of a batch that does not fit: refused before anything is
  // made, so the batch folder is not there either.
  const std::string first = "3333333333333333dddddddd";
  EXPECT_EQ(Put(first, "big%2Fbig.bin", std::string(1001, 'x')), no_space(1001, left));
  EXPECT_FALSE(fs::exists(Out() / first));
  // A body without a length is held to the same space while it is written;
  // the file, its folders and the new batch folder go again.
  EXPECT_EQ(PutChunked(first, "deep%2Fer%2Fchunked.bin", 1001), no_space(1001, left));
  EXPECT_FALSE(fs::exists(Out() / first));
  // The id is free again and the page may go on with it.
  EXPECT_EQ(Put(first, "fits.bin", std::string(1000, 'x')), kOk);
  EXPECT_EQ(PutChunked(first, "chunked.bin", 1000), kOk);
  EXPECT_EQ(PutDir(first, "kept"), kOk);
  // A later item that fails takes only what it made.
  EXPECT_EQ(PutChunked(first, "kept%2Fnew%2Fx.bin", 1200), no_space(1200, left));
  EXPECT_EQ(Tree(Out() / first), (std::vector<std::string>{"chunked.bin", "fits.bin", "kept"}));

  // Below the reserve only empty files and folders fit.
  free = 100;
  EXPECT_EQ(Put(first, "empty.txt", ""), kOk);
  EXPECT_EQ(PutDir(first, "folder"), kOk);
  EXPECT_EQ(Put(first, "one.txt", "1"), no_space(1, 100));
  // A size past what a signed count holds is still a number to compare.
  free = UINT64_MAX;
  EXPECT_EQ(Put(first, "huge-free.txt", "fine"), kOk);
}

// The body's announced length, as the server hands it on: a count that is no
// count is a bad request, a count past any disk is a lack of space.
TEST_F(Upload, TheAnnouncedLengthIsCheckedBeforeAnythingIsMade) {
  free = static_cast<uint64_t>(files::kDiskReserve) + 10;
  const std::string batch = "4444444444444444eeeeeeee";
  const auto unread = [](const std::function<bool(std::string_view)>&) { return false; };
  struct Case {
    std::string length;
    std::string error;
  };
  const Case cases[] = {
      {"-1", Tr("잘못된 요청입니다")},
      {"12x", Tr("잘못된 요청입니다")},
      {"99999999999999999999", Tr("잘못된 요청입니다")},
      {"9223372036854775807",
       i18n::Errf("이 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 늘 비워 둘 공간 %s)",
                  files::SizeText(INT64_MAX), files::SizeText(files::kDiskReserve + 10),
                  files::SizeText(files::kDiskReserve))
           .Text()},
  };
  for (const auto& c : cases) {
    const auto r = page::SaveUpload(a.node->Page(), page::UploadItem{batch, "f.bin", "", "", c.length}, unread);
    ASSERT_FALSE(r) << c.length;
    EXPECT_EQ(r.error().Text(), c.error) << c.length;
    EXPECT_FALSE(fs::exists(Out() / batch)) << c.length;
  }
  // A body that stops early leaves nothing either.
  const auto cut = [](const std::function<bool(std::string_view)>& sink) {
    (void)sink("part");
    return false;
  };
  EXPECT_FALSE(page::SaveUpload(a.node->Page(), page::UploadItem{batch, "d%2Ff.bin", "", "", "8"}, cut));
  EXPECT_FALSE(fs::exists(Out() / batch));
}

// An item announced far past the free space is refused with the space text
// as soon as its headers are in, whether the body ever comes or keeps
// coming; nothing is staged for it.
TEST_F(Upload, ALengthPastTheFreeSpaceIsRefusedBeforeTheBodyComes) {
  free = uint64_t{1} << 30;
  const int64_t announced = int64_t{1} << 40;
  const std::string want = Refusal(
      i18n::Errf("이 컴퓨터의 디스크 공간이 모자랍니다(필요 %s, 남은 공간 %s, 늘 비워 둘 공간 %s)",
                 files::SizeText(announced), files::SizeText(int64_t{1} << 30), files::SizeText(files::kDiskReserve))
          .Text());
  struct Case {
    const char* what;
    bool sends_body;  // a page that keeps sending, or a caller that sends nothing after the headers
  };
  const Case cases[] = {{"silent", false}, {"sending", true}};
  for (const Case& c : cases) {
    const std::string batch = c.sends_body ? "5555555555555555ffffffff" : "6666666666666666ffffffff";
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Only a guard against a server that never answers: the answer itself
    // needs no body byte.
    const timeval guard{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(pair.port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << c.what;
    const std::string head = "POST /api/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(pair.port) +
                             "\r\nX-Token: " + token + "\r\nX-Batch: " + batch +
                             "\r\nX-Path: big.bin\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size())) << c.what;
    std::atomic<bool> answered{false};
    std::jthread body;
    if (c.sends_body) {
      body = std::jthread([fd, &answered] {
        const std::string piece(16384, 'x');
        while (!answered.load() && ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
        }
      });
    }
    // The answer, read up to the end of its body.
    std::string got;
    size_t need = std::string::npos;
    char buf[4096];
    while (need == std::string::npos || got.size() < need) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      const size_t end = got.find("\r\n\r\n");
      const size_t len = got.find("Content-Length: ");
      if (end != std::string::npos && len != std::string::npos && len < end) {
        need = end + 4 + std::stoul(got.substr(len + 16));
      }
    }
    answered.store(true);
    ::shutdown(fd, SHUT_RDWR);
    body = {};
    ::close(fd);
    ASSERT_NE(need, std::string::npos) << c.what << ": no answer: " << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), want) << c.what;
    EXPECT_FALSE(fs::exists(Out() / batch)) << c.what;
  }
  // The page goes on as before.
  free = uint64_t{1} << 40;
  EXPECT_EQ(Put("7777777777777777ffffffff", "small.txt", "small"), kOk);
}

}  // namespace
}  // namespace app::testing
