// Self-update from start to end: an installed copy of the program in a
// temporary home finds a newer release on a local HTTPS server (a manifest
// signed with a key made by the test), the page's update card starts it, and
// the program replaces its own file, ends and comes back on the new version,
// which the page then reports. The release is a stand-in AppImage: a script
// that answers the extraction option with the newer build of the program.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "entry/child.h"
#include "entry/program_home.h"
#include "fakes/files.h"
#include "fakes/update_server.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_files::ReadFile;
using testing_update::Sha256Hex;
using testing_update::SigningKey;
using testing_update::UpdateServer;

constexpr const char* kReleaseName = "KestrelPass-2.1.0-x86_64.AppImage";

// Opens the one-use address it is given with curl and notes the page it was
// led to (the address with its token), one line per window.
const std::string kFakeBrowser =
    FakeBrowser(R"(curl -s -L -o /dev/null -w '%{url_effective}\n' "$url" >> "$HOME/page.txt"
)");

// A release AppImage as far as the update needs one: asked to extract the
// program, it leaves `program` where the AppImage would put it.
std::string FakeAppImage(const std::string& program) {
  return "#!/bin/sh\n"
         "[ \"$1\" = --appimage-extract ] && [ \"$2\" = usr/bin/KestrelPass ] || exit 64\n"
         "mkdir -p squashfs-root/usr/bin && cp '" +
         program + "' squashfs-root/usr/bin/KestrelPass\n";
}

std::string Hex(const std::vector<uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', at)) {
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

// The two files hold the same bytes, read piece by piece (the programs are
// large).
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (!std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) return false;
    if (fa.gcount() == 0) return true;
  }
}

// One running node's page: its origin and token, and the API calls the page
// makes.
struct Page {
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string token;

  static std::optional<Page> From(const std::string& address) {
    static const std::regex kAddress(R"((http://127\.0\.0\.1:\d+)/\?t=([0-9a-f]{16}))");
    std::smatch m;
    if (!std::regex_match(address, m, kAddress)) return std::nullopt;
    return Page{m[1].str(), m[2].str()};
  }

  // The answer's status and body parsed (null when it is not JSON).
  std::pair<int, json> Call(const std::string& method, const std::string& path,
                            const json& body = json::object()) const {
    httplib::Client cli(origin);
    cli.set_read_timeout(60, 0);
    const httplib::Headers headers{{"X-Token", token}};
    const auto res =
        method == "GET" ? cli.Get(path, headers) : cli.Post(path, headers, body.dump(), "application/json");
    if (!res) return {0, json()};
    return {res->status, json::parse(res->body, nullptr, false)};
  }
  // The state document; an empty object when there was none.
  json State() const {
    json doc = Call("GET", "/api/state").second;
    return doc.is_object() ? doc : json::object();
  }
  // The update record's state, "" without one.
  std::string UpdateState() const {
    const json doc = State();
    return doc.contains("update") ? doc["update"].value("state", "") : "";
  }
  std::pair<int, json> Update(const std::string& action) const {
    return Call("POST", "/api/update", json{{"action", action}});
  }
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program binds the fixed discovery and web ports.
    if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
    // The server's socket is made after the move, so the programs reach it.
    srv_ = std::make_unique<UpdateServer>();
    ASSERT_TRUE(srv_->Ok());
    for (const char* dir : {"bin", "tmp", "data", "config", "cache"}) fs::create_directories(Home() / dir);
    InstallFakeBrowser(Home() / "bin", kFakeBrowser);
    // The installed copy: where the install puts the program in this home.
    fs::create_directories(installed_.parent_path());
    fs::copy_file(KP_UPDATE_PROGRAM, installed_);
    fs::permissions(installed_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    port_ = FreePort();
  }

  void TearDown() override {
    // A copy that was started again after the update runs in a session of
    // its own: whatever still runs from this home goes with the test.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string pid = e.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string exe = fs::read_symlink(e.path() / "exe", ec).string();
      if (!ec && exe.rfind(Home().string() + "/", 0) == 0) ::kill(std::stoi(pid), SIGKILL);
    }
  }

  const fs::path& Home() const { return home_.Path(); }

  // Publishes version 2.1.0 with `release` as its file.
  void Publish(const std::string& release) {
    const json manifest = {
        {"app", "KestrelPass"},
        {"version", "2.1.0"},
        {"files",
         {{"linux-amd64",
           {{"name", kReleaseName}, {"size", static_cast<int64_t>(release.size())}, {"sha256", Sha256Hex(release)}}}}}};
    srv_->Set("/dl/latest.json", UpdateServer::Answer{200, key_.Envelope(manifest.dump()), {}, -1});
    srv_->Set(std::string("/dl/") + kReleaseName, UpdateServer::Answer{200, release, {}, -1});
  }

  // The installed copy started from a terminal in window mode, its page in
  // the (fake) browser.
  ChildSetup Installed() const {
    ChildSetup s;
    s.program = installed_;
    s.args = {"-browser", "-dry", "-port", std::to_string(port_), "-config", (Home() / "kestrelpass.json").string()};
    s.cwd = Home();
    s.env = HomeEnv(Home(), (Home() / "bin").string() + ":/usr/bin:/bin");
    s.env.insert({
        {"XDG_DATA_HOME", (Home() / "data").string()},
        {"XDG_CACHE_HOME", (Home() / "cache").string()},
        {"KESTRELPASS_UPDATE_URL", srv_->Url("/dl/latest.json")},
        {"KP_TEST_UPDATE_KEY", Hex(key_.Public())},
        {"KP_TEST_UPDATE_CA", srv_->CaFile()},
    });
    return s;
  }

  // The page of the `n`th window opened (from 1), once it has opened.
  std::optional<Page> AwaitPage(Child& c, size_t n, std::chrono::milliseconds limit = 90s) {
    const fs::path pages = Home() / "page.txt";
    if (!c.Await([&](const std::string&) { return Lines(ReadFile(pages)).size() >= n; }, limit)) return std::nullopt;
    return Page::From(Lines(ReadFile(pages))[n - 1]);
  }

  testing_files::TempDir home_{"kp-selfupdate-"};
  fs::path installed_ = home_.Path() / "data" / "KestrelPass" / "KestrelPass";
  std::unique_ptr<UpdateServer> srv_;
  SigningKey key_;
  int port_ = 0;
};

TEST_F(SelfUpdate, TheInstalledCopyUpdatedFromThePageComesBackOnTheNewVersion) {
  Publish(FakeAppImage(KP_UPDATE_RELEASE));
  Child c(Installed());
  const auto first = AwaitPage(c, 1);
  ASSERT_TRUE(first) << c.Output() << ReadFile(Home() / "page.txt");
  EXPECT_EQ(first->State().value("version", ""), "2.0.1");

  // The check button finds the release and the card offers it; "start"
  // takes it.
  const auto [checked, check] = first->Update("check");
  ASSERT_EQ(checked, 200) << check.dump();
  ASSERT_TRUE(check.is_object()) << check.dump();
  EXPECT_EQ(check.value("state", ""), "available") << check.dump();
  EXPECT_EQ(check.value("version", ""), "2.1.0") << check.dump();
  EXPECT_EQ(first->UpdateState(), "available");
  const auto [started, start] = first->Update("start");
  ASSERT_EQ(started, 200) << start.dump();

  // The program ends, and the copy started in its place opens its own page.
  const auto second = AwaitPage(c, 2);
  ASSERT_TRUE(second) << c.Output();
  EXPECT_NE(second->origin, first->origin);
  const json st = second->State();
  EXPECT_EQ(st.value("version", ""), "2.1.0") << st.dump();
  ASSERT_TRUE(st.contains("update")) << st.dump();
  EXPECT_EQ(st["update"].value("state", ""), "done") << st.dump();
  EXPECT_EQ(st["update"].value("version", ""), "2.1.0") << st.dump();
  // The card's "seen" clears the record.
  EXPECT_EQ(second->Update("seen").first, 200);
  EXPECT_FALSE(second->State().contains("update"));

  // The installed file is now the release's program.
  EXPECT_TRUE(SameBytes(installed_, KP_UPDATE_RELEASE)) << "the installed program was not replaced";
  EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // Quitting the new copy ends the last writer of the output.
  EXPECT_EQ(second->Call("POST", "/api/quit").first, 200);
  EXPECT_EQ(c.Wait(90s), 0) << c.Output();
  const std::string out = c.Output();
  EXPECT_EQ(Count(out, "새 버전 2.1.0 다운로드를 시작합니다."), 1u) << out;
  EXPECT_EQ(Count(out, "2.1.0 버전으로 업데이트한 후 다시 시작합니다."), 1u) << out;
  EXPECT_EQ(Count(out, "새 버전으로 바꾼 뒤 다시 켭니다."), 1u) << out;
  EXPECT_EQ(Count(out, "KestrelPass를 종료합니다."), 2u) << out;

  // Nothing of the update is left: no record in the settings, no download,
  // no extraction folder, no half-written program.
  const json settings = json::parse(ReadFile(Home() / "kestrelpass.json"), nullptr, false);
  EXPECT_FALSE(settings.contains("updated_to")) << settings.dump();
  EXPECT_FALSE(fs::exists(Home() / "cache" / "KestrelPass" / "update"));
  EXPECT_FALSE(fs::exists(installed_.string() + ".new"));

  // The program itself reports the new version.
  ChildSetup version = Installed();
  version.args = {"-config", (Home() / "kestrelpass.json").string(), "version"};
  const ChildResult v = RunChild(version);
  EXPECT_EQ(v.code, 0) << v.output;
  EXPECT_NE(v.output.find("KestrelPass 2.1.0"), std::string::npos) << v.output;
}

TEST_F(SelfUpdate, AReleaseWithoutTheProgramLeavesTheCopyRunningAndSaysWhy) {
  // Extraction "succeeds" but leaves nothing where the program should be.
  Publish("#!/bin/sh\nmkdir -p squashfs-root/usr/bin\n");
  Child c(Installed());
  const auto page = AwaitPage(c, 1);
  ASSERT_TRUE(page) << c.Output();
  const json check = page->Update("check").second;
  ASSERT_TRUE(check.is_object() && check.value("state", "") == "available") << check.dump();
  ASSERT_EQ(page->Update("start").first, 200);

  json update;
  ASSERT_TRUE(c.Await(
      [&](const std::string&) {
        update = page->State().value("update", json::object());
        return update.value("state", "") == "error";
      },
      90s))
      << c.Output() << update.dump();
  EXPECT_EQ(update.value("error", ""), "받은 파일 안에 KestrelPass가 없습니다") << update.dump();
  EXPECT_EQ(update.value("version", ""), "2.1.0");

  // The old program stays in place and keeps running on its version.
  EXPECT_TRUE(SameBytes(installed_, KP_UPDATE_PROGRAM));
  EXPECT_EQ(page->State().value("version", ""), "2.0.1");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Home() / "cache" / "KestrelPass" / "update", ec)) {
    EXPECT_EQ(e.path().filename().string().rfind("extract-", 0), std::string::npos) << e.path();
  }

  EXPECT_EQ(page->Call("POST", "/api/quit").first, 200);
  EXPECT_EQ(c.Wait(90s), 0) << c.Output();
  EXPECT_EQ(Count(c.Output(), "KestrelPass를 종료합니다."), 1u) << c.Output();
  EXPECT_EQ(Lines(ReadFile(Home() / "page.txt")).size(), 1u);
}

}  // namespace
}  // namespace main_test
