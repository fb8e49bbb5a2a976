// Feedback posted over HTTPS to a server made in the test: its own authority,
// a certificate for 127.0.0.1, and replies chosen per case.
#include "app/page/feedback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/files.h"
#include "i18n/i18n.h"
#include "term/term.h"
#include "term/testing.h"

namespace app::testing {
namespace {

using ::testing_files::TempDir;

std::string Tr(std::string_view ko) { return std::string(i18n::T(ko)); }

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer` (itself when null). An
// authority when `san` is empty, else a server certificate for `san`.
Cert MakeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, const std::string& san) {
  static long serial = 1;
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (san.empty()) {
    AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExt(cert.get(), signer, NID_subject_alt_name, san.c_str());
  }
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

void WritePEM(const std::filesystem::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, cert);
  std::fclose(f);
}

// One reply the server gives; `hold` keeps the request waiting until the
// test lets it go.
struct Reply {
  int status = 200;
  std::string body = "ok";
  bool hold = false;
};

// An HTTPS server on 127.0.0.1 with a certificate from the test's own
// authority for `san`, recording what reaches "/api/feedback".
class FeedbackServer {
 public:
  FeedbackServer(const std::string& san, bool trusted_issuer = true) {
    ca_key_.reset(EVP_EC_gen("P-256"));
    ca_ = MakeCert(ca_key_.get(), "Test authority", nullptr, ca_key_.get(), "");
    other_key_.reset(EVP_EC_gen("P-256"));
    other_ca_ = MakeCert(other_key_.get(), "Other authority", nullptr, other_key_.get(), "");
    key_.reset(EVP_EC_gen("P-256"));
    cert_ = trusted_issuer ? MakeCert(key_.get(), "server", ca_.get(), ca_key_.get(), san)
                           : MakeCert(key_.get(), "server", other_ca_.get(), other_key_.get(), san);
    WritePEM(dir_.Path() / "ca.pem", ca_.get());
    srv_ = std::make_unique<httplib::SSLServer>(cert_.get(), key_.get());
    srv_->Post("/api/feedback", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mu_);
      bodies_.push_back(req.body);
      headers_.push_back(req.headers);
      cv_.notify_all();
      cv_.wait(lock, [&] { return !reply_.hold || released_; });
      res.status = reply_.status;
      res.set_content(reply_.body, "text/plain");
    });
    port_ = srv_->bind_to_any_port("127.0.0.1");
    // The socket listens from here on; connections wait in its backlog until
    // the serving thread takes them.
    thread_ = std::thread([this] {
      srv_->listen_after_bind();
      ended_.store(true);
    });
  }
  ~FeedbackServer() {
    Release();
    // A stop before the serving loop has begun would be lost.
    while (!srv_->is_running() && !ended_.load()) std::this_thread::yield();
    srv_->stop();
    thread_.join();
  }

  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_) + "/api/feedback"; }
  std::string CA() const { return (dir_.Path() / "ca.pem").string(); }
  void Answer(Reply r) {
    std::lock_guard lock(mu_);
    reply_ = std::move(r);
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  httplib::Headers LastHeaders() {
    std::lock_guard lock(mu_);
    return headers_.empty() ? httplib::Headers{} : headers_.back();
  }

 private:
  TempDir dir_;
  Key ca_key_, other_key_, key_;
  Cert ca_, other_ca_, cert_;
  std::unique_ptr<httplib::SSLServer> srv_;
  int port_ = 0;
  std::atomic<bool> ended_{false};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  Reply reply_;                            // Guarded by mu_.
  bool released_ = false;                  // Guarded by mu_.
  std::vector<std::string> bodies_;        // Guarded by mu_.
  std::vector<httplib::Headers> headers_;  // Guarded by mu_.
};

page::FeedbackMessage Message(std::string title = "제목", std::string body = "본문입니다") {
  return page::FeedbackMessage{std::move(title), std::move(body), "ko", "linux", "Debian GNU/Linux 12", "2.0.1-test"};
}

std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Feedback, TitleAndBodyLimitsInCharactersAfterTrimming) {
  struct Case {
    std::string title, body;
    std::string error;  // empty: accepted
    std::string want_title, want_body;
  };
  const std::string t100 = Repeat("가", 100);
  const std::string b5000 = Repeat("é", 5000);
  const Case cases[] = {
      {t100, "x", "", t100, "x"},
      {"  \t" + t100 + "\u3000\n", " x ", "", t100, "x"},
      {t100 + "나", "x", i18n::Errf("제목은 %d자까지 쓸 수 있습니다.", int64_t{100}).Text(), "", ""},
      {"", "x", Tr("제목을 입력하세요."), "", ""},
      {" \u00a0 ", "x", Tr("제목을 입력하세요."), "", ""},
      {"t", "   \n\t ", Tr("내용을 입력하세요."), "", ""},
      // The title's checks come first.
      {t100 + "나", "   ", i18n::Errf("제목은 %d자까지 쓸 수 있습니다.", int64_t{100}).Text(), "", ""},
      {"t", b5000, "", "t", b5000},
      {"t", b5000 + "e", i18n::Errf("내용은 %d자까지 쓸 수 있습니다.", int64_t{5000}).Text(), "", ""},
  };
  for (const auto& c : cases) {
    std::string title = c.title, body = c.body;
    const auto r = page::CheckFeedback(title, body);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(title, c.want_title);
      EXPECT_EQ(body, c.want_body);
    } else {
      ASSERT_FALSE(r) << c.title.size();
      EXPECT_EQ(r.error().Text(), c.error);
    }
  }
}

TEST(Feedback, TheBodyIsSixStringsInOrder) {
  EXPECT_EQ(page::FeedbackJSON(Message("T \"q\"", "B\n")),
            R"({"body":"B\n","lang":"ko","os":"linux","osName":"Debian GNU/Linux 12","title":"T \"q\"",)"
            R"("version":"2.0.1-test"})");
}

// Only a reply of 200 is success; each other status has its own answer, and
// a long reply body is not read to its end.
TEST(Feedback, RepliesByStatus) {
  FeedbackServer server("IP:127.0.0.1");
  const std::string later = Tr("의견을 보내지 못했습니다. 잠시 후 다시 보내 주세요.");
  struct Case {
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {{200, "ok"}, ""},
      {{200, std::string(1 << 20, 'r')}, ""},
      {{201, "created"}, later},
      {{204, ""}, later},
      {{500, "oops"}, later},
      {{302, ""}, later},
      {{429, "slow down"}, Tr("의견을 너무 자주 보냈습니다. 잠시 후 다시 보내 주세요.")},
      {{413, std::string(100000, 'x')}, Tr("내용이 너무 깁니다.")},
  };
  for (const auto& c : cases) {
    server.Answer(c.reply);
    const auto r =
        page::PostFeedback({}, page::FeedbackEndpoint{server.URL(), server.CA()}, Message("  제목  ", "본문"));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.reply.status << " " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << c.reply.status;
      EXPECT_EQ(r.error().Text(), c.error) << c.reply.status;
    }
  }
  const auto bodies = server.Bodies();
  ASSERT_EQ(bodies.size(), std::size(cases));
  EXPECT_EQ(bodies[0], page::FeedbackJSON(Message("제목", "본문")));
  const auto headers = server.LastHeaders();
  const auto header = [&](const char* k) {
    const auto it = headers.find(k);
    return it == headers.end() ? std::string() : it->second;
  };
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("User-Agent"), "KestrelPass/2.0.1-test");
}

// Nothing is sent when the message is refused, when the address is not an
// HTTPS one, or when the server cannot be trusted; each failure to reach it
// answers the same.
TEST(Feedback, RefusedMessagesAndUntrustedServersSendNothing) {
  FeedbackServer server("IP:127.0.0.1");
  FeedbackServer wrong_name("DNS:feedback.invalid");
  FeedbackServer stranger("IP:127.0.0.1", /*trusted_issuer=*/false);
  const std::string unreachable = Tr("의견을 보내지 못했습니다. 인터넷 연결을 확인하고 다시 보내 주세요.");
  const std::string http = "http" + server.URL().substr(5);
  // A port that nothing listens on: bound and closed again.
  int closed_port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    closed_port = ntohs(a.sin_port);
    ::close(fd);
  }
  struct Case {
    page::FeedbackEndpoint to;
    page::FeedbackMessage m;
    std::string error;
  };
  const Case cases[] = {
      {{server.URL(), server.CA()}, Message("", "x"), Tr("제목을 입력하세요.")},
      {{server.URL(), server.CA()},
       Message("t", std::string(5001, 'x')),
       i18n::Errf("내용은 %d자까지 쓸 수 있습니다.", int64_t{5000}).Text()},
      {{"", server.CA()}, Message(), unreachable},
      {{http, server.CA()}, Message(), unreachable},
      {{"https://", server.CA()}, Message(), unreachable},
      {{"https://127.0.0.1:0/api/feedback", server.CA()}, Message(), unreachable},
      {{"https://me@" + server.URL().substr(8), server.CA()}, Message(), unreachable},
      {{"https://[::1/api/feedback", server.CA()}, Message(), unreachable},
      {{server.URL() + " x", server.CA()}, Message(), unreachable},
      {{"https://127.0.0.1:" + std::to_string(closed_port) + "/api/feedback", server.CA()}, Message(), unreachable},
      // The system's authorities do not know the test's.
      {{server.URL(), ""}, Message(), unreachable},
      {{wrong_name.URL(), wrong_name.CA()}, Message(), unreachable},
      {{stranger.URL(), stranger.CA()}, Message(), unreachable},
  };
  for (const auto& c : cases) {
    const auto r = page::PostFeedback({}, c.to, c.m);
    ASSERT_FALSE(r) << c.to.url;
    EXPECT_EQ(r.error().Text(), c.error) << c.to.url;
  }
  EXPECT_TRUE(server.Bodies().empty());
  EXPECT_TRUE(wrong_name.Bodies().empty());
  EXPECT_TRUE(stranger.Bodies().empty());
}

// A server that takes the message and never answers: the attempt ends at its
// time limit, or at once when the page goes away.
TEST(Feedback, ASilentServerEndsAtTheLimitOrTheStop) {
  FeedbackServer server("IP:127.0.0.1");
  server.Answer(Reply{200, "late", /*hold=*/true});
  const std::string unreachable = Tr("의견을 보내지 못했습니다. 인터넷 연결을 확인하고 다시 보내 주세요.");

  auto r = page::PostFeedback({}, page::FeedbackEndpoint{server.URL(), server.CA(), std::chrono::milliseconds(300)},
                              Message());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), unreachable);

  // The stop comes once the server holds the message, whatever the load.
  std::stop_source page;
  const size_t before = server.Bodies().size();
  std::thread stopper([&] {
    while (server.Bodies().size() <= before) std::this_thread::yield();
    page.request_stop();
  });
  r = page::PostFeedback(page.get_token(), page::FeedbackEndpoint{server.URL(), server.CA(), std::chrono::hours(1)},
                         Message());
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), unreachable);
}

// The log says how long a message was, never what it said.
TEST(Feedback, TheMessageNeverReachesTheLog) {
  term::testing::Reset();
  TempDir logs;
  const auto log = logs.Path() / "kestrelpass.log";
  term::Start(log);
  FeedbackServer server("IP:127.0.0.1");
  const std::string title = "secret-title-4711";
  const std::string body = "secret-body-0815 비밀";
  ASSERT_TRUE(page::PostFeedback({}, page::FeedbackEndpoint{server.URL(), server.CA()}, Message(title, body)));
  server.Answer(Reply{500, "no"});
  ASSERT_FALSE(page::PostFeedback({}, page::FeedbackEndpoint{server.URL(), server.CA()}, Message(title, body)));
  ASSERT_FALSE(page::PostFeedback({}, page::FeedbackEndpoint{"https://127.0.0.1:1/x", ""}, Message(title, body)));
  term::Flush();
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("의견을 보냈습니다(19자)"), std::string::npos) << text;
  EXPECT_NE(text.find("의견 보내기 실패: HTTP 500"), std::string::npos) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("비밀"), std::string::npos) << text;
  term::testing::Reset();
}

}  // namespace
}  // namespace app::testing
