// Checking the signed manifest and downloading a release from a local HTTPS
// server, with a key and a certificate made by the test.
#include "update/release.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "fakes/update_server.h"
#include "i18n/i18n.h"
#include "update/http.h"

namespace update {
namespace {

namespace fs = std::filesystem;
using testing_update::Sha256Hex;
using testing_update::SigningKey;
using testing_update::UpdateServer;
using Answer = UpdateServer::Answer;

constexpr const char* kPlatform = "linux-amd64";
const std::string kFile = "KestrelPass-2.0.2.AppImage";
const std::string kBody(300000, 'k');

std::string ManifestText(const std::string& version, nlohmann::json files, const std::string& app = "KestrelPass") {
  return nlohmann::json{{"app", app}, {"version", version}, {"date", "2026-12-01"}, {"files", std::move(files)}}.dump();
}

nlohmann::json OneFile(const std::string& name, int64_t size, const std::string& sha) {
  return nlohmann::json{{kPlatform, {{"name", name}, {"size", size}, {"sha256", sha}}}};
}

class Release_ : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the program: a write to a connection the peer closed fails
    // rather than ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(srv_.Ok());
    env_.SetPath("XDG_CACHE_HOME", home_.Path() / "cache");
    from_.url = srv_.Url("/dl/latest.json");
    from_.key = key_.Public();
    from_.platform = kPlatform;
    from_.ca_file = srv_.CaFile();
  }

  // Serves a manifest of `version` with the one release file.
  void Publish(const std::string& version, int64_t size = -1, std::string sha = "") {
    if (size < 0) size = static_cast<int64_t>(kBody.size());
    if (sha.empty()) sha = Sha256Hex(kBody);
    srv_.Set("/dl/latest.json", Answer{200, key_.Envelope(ManifestText(version, OneFile(kFile, size, sha))), {}, -1});
    srv_.Set("/dl/" + kFile, Answer{200, kBody, {}, -1});
  }

  base::Result<std::optional<Release>> CheckNow(const std::string& current = "2.0.1") {
    return Check(std::stop_token(), from_, current);
  }

  Release Found() {
    auto r = CheckNow();
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_TRUE(r && r->has_value());
    return r && *r ? **r : Release{};
  }

  bool PartLeft() const {
    for (const auto& e : fs::directory_iterator(Dir())) {
      if (e.path().extension() == ".part") return true;
    }
    return false;
  }

  UpdateServer srv_;
  SigningKey key_;
  testing_files::TempDir home_{"kp-upd-home-"};
  testing_env::ScopedEnv env_;
  Source from_;
};

TEST_F(Release_, NewerReleaseIsFound) {
  Publish("v2.0.2");
  const Release rel = Found();
  EXPECT_EQ(rel.version, "v2.0.2");
  EXPECT_EQ(rel.file.name, kFile);
  EXPECT_EQ(rel.file.size, static_cast<int64_t>(kBody.size()));
  EXPECT_EQ(rel.url, srv_.Url("/dl/" + kFile));
  EXPECT_EQ(srv_.CacheControl("/dl/latest.json"), "no-cache");
}

TEST_F(Release_, NothingNewer) {
  struct Case {
    const char* version;
    const char* current;
  };
  // Older, the same (written differently), and a hotfix the program has.
  for (const Case c :
       {Case{"2.0.0", "2.0.1"}, Case{"v2.0.1", "2.0.1"}, Case{"2.0.1.0", "2.0.1"}, Case{"2.0.1.2", "2.0.1.2"}}) {
    Publish(c.version);
    auto r = CheckNow(c.current);
    ASSERT_TRUE(r.has_value()) << c.version << ": " << r.error().Text();
    EXPECT_FALSE(r->has_value()) << c.version;
  }
  // A hotfix of the running version is a release like any other here.
  Publish("2.0.1.3");
  auto r = CheckNow("2.0.1.2");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->version, "2.0.1.3");
}

TEST_F(Release_, NoManifestMeansNothingNewer) {
  auto r = CheckNow();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_FALSE(r->has_value());
  srv_.Set("/dl/latest.json", Answer{500, "oops", {}, -1});
  r = CheckNow();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "latest.json: HTTP 500");
}

TEST_F(Release_, SignatureMustHold) {
  const std::string text = ManifestText("2.0.2", OneFile(kFile, 10, Sha256Hex(kBody)));
  SigningKey other;
  const std::string sig_of_text = testing_update::Base64(key_.Sign(text));
  const std::vector<std::string> envelopes = {
      other.Envelope(text),  // another key
      nlohmann::json{{"manifest", text}, {"sig", sig_of_text.substr(0, sig_of_text.size() - 4)}}.dump(),
      nlohmann::json{{"manifest", text}, {"sig", "not base64!"}}.dump(),
      nlohmann::json{{"manifest", text + " "}, {"sig", sig_of_text}}.dump(),  // the text changed
      nlohmann::json{{"manifest", text}}.dump(),
  };
  for (const auto& env : envelopes) {
    srv_.Set("/dl/latest.json", Answer{200, env, {}, -1});
    auto r = CheckNow();
    ASSERT_FALSE(r.has_value()) << env;
    EXPECT_EQ(r.error().Text(), "서명이 맞지 않습니다") << env;
  }
  // A signature over the envelope rather than the manifest text.
  const std::string unsigned_env = nlohmann::json{{"manifest", text}}.dump();
  const std::string wrong =
      nlohmann::json{{"manifest", text}, {"sig", testing_update::Base64(key_.Sign(unsigned_env))}}.dump();
  auto r = Verify(wrong, key_.Public());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "서명이 맞지 않습니다");
  // A key of the wrong length.
  r = Verify(key_.Envelope(text), std::vector<uint8_t>(31, 1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "서명이 맞지 않습니다");
  r = Verify(key_.Envelope(text), key_.Public());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->version, "2.0.2");
}

TEST_F(Release_, ManifestRefusals) {
  struct Case {
    std::string envelope;
    std::string want;  // the error's text begins so
  };
  const std::vector<Case> cases = {
      {"{not json", "latest.json: "},
      {key_.Envelope("[1"), "manifest: "},
      {key_.Envelope(ManifestText("2.0.2", {}, "Other")), "manifest: app=\"Other\" version=\"2.0.2\""},
      {key_.Envelope(ManifestText("1.2.3.4.5", {})), "manifest: app=\"KestrelPass\" version=\"1.2.3.4.5\""},
      {key_.Envelope(ManifestText("1..2", {})), "manifest: app=\"KestrelPass\" version=\"1..2\""},
      {key_.Envelope(ManifestText("2.x", {})), "manifest: app=\"KestrelPass\" version=\"2.x\""},
      {key_.Envelope(ManifestText("2.0.2", OneFile("a/b", 10, Sha256Hex(kBody)))), "manifest: 파일 이름 \"a/b\""},
      {key_.Envelope(ManifestText("2.0.2", OneFile("a\\b", 10, Sha256Hex(kBody)))), "manifest: 파일 이름 \"a\\\\b\""},
      {key_.Envelope(ManifestText("2.0.2", OneFile(".x", 10, Sha256Hex(kBody)))), "manifest: 파일 이름 \".x\""},
  };
  for (const auto& c : cases) {
    srv_.Set("/dl/latest.json", Answer{200, c.envelope, {}, -1});
    auto r = CheckNow();
    ASSERT_FALSE(r.has_value()) << c.envelope;
    EXPECT_TRUE(r.error().Text().starts_with(c.want)) << r.error().Text();
  }
}

TEST_F(Release_, IncompleteEntriesAreSkipped) {
  const std::vector<nlohmann::json> files = {
      nlohmann::json::object(),  // no entry for this platform
      nlohmann::json{{"windows", {{"name", "k.exe"}, {"size", 5}, {"sha256", Sha256Hex(kBody)}}}},
      OneFile(kFile, 0, Sha256Hex(kBody)),  // size 0
      OneFile(kFile, -4, Sha256Hex(kBody)),
      OneFile("", 10, Sha256Hex(kBody)),
      OneFile(kFile, 10, "abc"),  // not 64 characters
      nlohmann::json{{kPlatform, {{"name", kFile}, {"size", "10"}, {"sha256", Sha256Hex(kBody)}}}},
      nlohmann::json{{kPlatform, "text"}},
  };
  for (const auto& f : files) {
    srv_.Set("/dl/latest.json", Answer{200, key_.Envelope(ManifestText("2.0.2", f)), {}, -1});
    auto r = CheckNow();
    ASSERT_TRUE(r.has_value()) << f.dump() << ": " << r.error().Text();
    EXPECT_FALSE(r->has_value()) << f.dump();
  }
}

TEST_F(Release_, LongManifestIsCut) {
  std::string text = ManifestText("2.0.2", OneFile(kFile, 10, Sha256Hex(kBody)));
  text.insert(1, "\"pad\":\"" + std::string(1 << 20, 'p') + "\",");
  srv_.Set("/dl/latest.json", Answer{200, key_.Envelope(text), {}, -1});
  auto r = CheckNow();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("latest.json: ")) << r.error().Text();
}

TEST_F(Release_, FileNameIsEscapedBesideTheManifest) {
  const std::string name = "Kestrel Pass#1?.AppImage";
  srv_.Set("/dl/latest.json",
           Answer{200, key_.Envelope(ManifestText("2.0.2", OneFile(name, 5, Sha256Hex(kBody)))), {}, -1});
  const Release rel = Found();
  EXPECT_EQ(rel.url, srv_.Url("/dl/Kestrel%20Pass%231%3F.AppImage"));
}

TEST_F(Release_, RedirectsAreFollowed) {
  Publish("2.0.2");
  srv_.Set("/old/latest.json", Answer{302, "", {{"Location", "/dl/latest.json"}}, -1});
  srv_.Set("/dl/" + kFile, Answer{307, "", {{"Location", srv_.Url("/cdn/") + kFile}}, -1});
  srv_.Set("/cdn/" + kFile, Answer{200, kBody, {}, -1});
  from_.url = srv_.Url("/old/latest.json");
  const Release rel = Found();
  // The file's address is taken from the manifest address that was asked.
  EXPECT_EQ(rel.url, srv_.Url("/old/" + kFile));
  srv_.Set("/old/" + kFile, Answer{301, "", {{"Location", "../dl/" + kFile}}, -1});
  auto path = Download(std::stop_token(), rel, {}, from_);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(testing_files::ReadFile(*path), kBody);
  EXPECT_EQ(srv_.Hits("/cdn/" + kFile), 1);
}

TEST_F(Release_, RedirectsThatAreRefused) {
  srv_.Set("/dl/latest.json", Answer{302, "", {{"Location", "http://127.0.0.1:1/dl/latest.json"}}, -1});
  auto r = CheckNow();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("refused redirect"), std::string::npos) << r.error().Text();
  srv_.Set("/dl/latest.json", Answer{302, "", {{"Location", "/dl/latest.json"}}, -1});
  r = CheckNow();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("too many redirects"), std::string::npos) << r.error().Text();
}

TEST_F(Release_, ServerMustBeTrusted) {
  Publish("2.0.2");
  from_.ca_file.clear();  // the system's store does not know the test's certificate
  auto r = CheckNow();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(srv_.Hits("/dl/latest.json"), 0);
}

TEST_F(Release_, DownloadChecksSizeAndHash) {
  Publish("2.0.2");
  const Release rel = Found();
  std::vector<std::pair<int64_t, int64_t>> calls;
  auto path = Download(
      std::stop_token(), rel, [&](int64_t done, int64_t total) { calls.emplace_back(done, total); }, from_);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
  EXPECT_EQ(*path, (fs::path(Dir()) / kFile).string());
  EXPECT_EQ(testing_files::ReadFile(*path), kBody);
  EXPECT_FALSE(PartLeft());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_GT(calls.front().first, 0);
  EXPECT_EQ(calls.back(), std::make_pair(rel.file.size, rel.file.size));
  struct stat st {};
  ASSERT_EQ(::stat(Dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Upper-case digits match too; a second download replaces the first.
  Release upper = rel;
  for (char& c : upper.file.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  path = Download(std::stop_token(), upper, {}, from_);
  ASSERT_TRUE(path.has_value()) << path.error().Text();
}

TEST_F(Release_, BadDownloadsLeaveNothing) {
  Publish("2.0.2");
  const Release rel = Found();
  const std::string mismatch(i18n::T("받은 파일이 올린 파일과 다릅니다(서명 확인 실패)"));
  const std::string too_big(i18n::T("받은 파일의 크기가 맞지 않습니다"));
  struct Case {
    const char* what;
    Answer answer;
    std::string want;  // empty: any error
  };
  std::string other = kBody;
  other[1000] = 'x';
  const std::vector<Case> cases = {
      {"one byte longer", Answer{200, kBody + "k", {}, -1}, too_big},
      {"one byte shorter", Answer{200, kBody.substr(1), {}, -1}, mismatch},
      {"wrong hash", Answer{200, other, {}, -1}, mismatch},
      {"truncated", Answer{200, kBody.substr(0, 1000), {}, static_cast<int64_t>(kBody.size())}, ""},
      {"missing", Answer{404, "", {}, -1}, kFile + ": HTTP 404"},
  };
  for (const auto& c : cases) {
    srv_.Set("/dl/" + kFile, c.answer);
    auto path = Download(std::stop_token(), rel, {}, from_);
    ASSERT_FALSE(path.has_value()) << c.what;
    if (!c.want.empty()) {
      EXPECT_EQ(path.error().Text(), c.want) << c.what;
    }
    EXPECT_FALSE(PartLeft()) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(Dir()) / kFile)) << c.what;
  }
  // A wrong size in the manifest fails the same way as a wrong file.
  Release wrong_size = rel;
  wrong_size.file.size -= 1;
  srv_.Set("/dl/" + kFile, Answer{200, kBody, {}, -1});
  auto path = Download(std::stop_token(), wrong_size, {}, from_);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().Text(), too_big);
  EXPECT_FALSE(PartLeft());
}

TEST_F(Release_, CancelledDownloadLeavesNothing) {
  Publish("2.0.2");
  const Release rel = Found();
  std::stop_source stop;
  // The download is cancelled from inside, as soon as its first bytes land.
  auto path = Download(
      stop.get_token(), rel, [&](int64_t, int64_t) { stop.request_stop(); }, from_);
  ASSERT_FALSE(path.has_value());
  EXPECT_FALSE(PartLeft());
  EXPECT_FALSE(fs::exists(fs::path(Dir()) / kFile));
}

TEST_F(Release_, CleanEmptiesTheFolder) {
  Publish("2.0.2");
  ASSERT_TRUE(Download(std::stop_token(), Found(), {}, from_).has_value());
  ASSERT_TRUE(fs::exists(Dir()));
  Clean();
  EXPECT_FALSE(fs::exists(Dir()));
}

TEST(UpdateUrl, Resolve) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"https://h/dl/latest.json", "f.AppImage", "https://h/dl/f.AppImage"},
      {"https://h:8443/dl/latest.json?x=1", "f", "https://h:8443/dl/f"},
      {"https://h/dl/latest.json", "/other/f", "https://h/other/f"},
      {"https://h/dl/latest.json", "//cdn.example/f", "https://cdn.example/f"},
      {"https://h/latest.json", "http://x:80/y", "http://x/y"},
      {"https://H/", "f", "https://H/f"},
      {"https://h/a/b/c", "../x/./y", "https://h/a/x/y"},
      {"https://h/a/b", "../../../x", "https://h/x"},
      {"https://h/a/b", "..", "https://h/"},
  };
  for (const auto& c : cases) {
    auto base = ParseUrl(c.base);
    ASSERT_TRUE(base.has_value()) << c.base;
    auto r = Resolve(*base, c.ref);
    ASSERT_TRUE(r.has_value()) << c.ref;
    EXPECT_EQ(r->Text(), c.want);
  }
  for (const char* bad :
       {"ftp://h/x", "https://", "https://u@h/x", "https://h:0/x", "https://h:99999/", "h/x", "https://h/a b"}) {
    EXPECT_FALSE(ParseUrl(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace update
