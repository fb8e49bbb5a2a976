#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/settings_codec.h"
#include "fakes/files.h"

namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;

unsigned modeOf(const fs::path& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::string encode(const config::Config& c) {
  auto text = config::detail::Encode(c);
  return text ? *text : "ENCODE ERROR: " + text.error().Text();
}

// Fills every field with a value that is not empty.
void fillAll(config::Config& c) {
  c.id = "0123456789abcdef";
  c.name = "desk <1> & co";
  c.port = 24850;
  c.pair_code = "1234";
  c.group_id = "fedcba9876543210";
  c.group_key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  c.auto_update = true;
  c.updated_to = "2.0.1";
  c.hotfix_to = "2.0.1.3";
  c.hotfix_skip = "2.0.1.2";
  c.auto_connect = false;
  c.control_others = true;
  c.allow_remote = true;
  c.clip_share = false;
  c.cursor_key = true;
  c.cursor_mod = "ctrl+alt";
  c.cursor_hotkey = "F11";
  c.shutdown_peers_time = 1700000000123;
  c.shutdown_peers = true;
  c.drag_files = true;
  c.keep_peers_awake = true;
  c.keep_awake_set = true;
  c.auto_start_set = true;
  c.layout = {{"mini", "top"}, {"laptop", "left-start"}, {"노트북", "right"}};
  c.layout_time = {{"mini", -5}, {"laptop", 1700000000000000000}};
  c.layout_set = {{"mini", false}, {"laptop", true}};
  c.peers = {{"ffeeddccbbaa0099", {}}, {"a1b2c3d4e5f60718", {"laptop", "192.168.0.5:24850"}}};
  c.paused = {{"a1b2c3d4e5f60718", true}};
  c.blocked = {{"mini", true}};
  c.groups = {{"0011223344556677", "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100"}};
  c.peer_groups = {{"a1b2c3d4e5f60718", "0011223344556677"}};
  c.move_method = "setcursorpos";
  c.mac_swap_ctrl_cmd = false;
  c.mac_hangul_key = "rcmd";
  c.mac_capslock_hangul = true;
  c.mac_scroll_invert = true;
  c.mac_scroll_speed = 3;
}

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kp-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "kestrelpass.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Loads `text` from the settings file; fails the test on a load error.
  std::shared_ptr<config::Config> loadText(const std::string& text) {
    WriteFile(path_, text);
    config::Loaded got = config::Load(path_);
    EXPECT_FALSE(got.error.has_value()) << text << " -> " << got.error->Text();
    return got.config;
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(Settings, FullRecordMatchesGoldenFileAndRoundTrips) {
  config::Config c(path_);
  fillAll(c);
  ASSERT_TRUE(c.Save().has_value());
  std::string golden = ReadFile(fs::path(KP_TEST_DATA_DIR) / "full.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(ReadFile(path_), golden);

  config::Loaded back = config::Load(path_);
  ASSERT_FALSE(back.error.has_value()) << back.error->Text();
  EXPECT_EQ(back.config->Path(), path_);
  EXPECT_EQ(back.config->name, "desk <1> & co");
  EXPECT_EQ(back.config->layout_time.at("laptop"), 1700000000000000000);
  EXPECT_EQ(back.config->peers.at("a1b2c3d4e5f60718"), (config::Peer{"laptop", "192.168.0.5:24850"}));
  EXPECT_EQ(encode(*back.config), golden);
}

TEST_F(Settings, EmptyRecordKeepsOnlyIdNamePort) {
  config::Config c(path_);
  ASSERT_TRUE(c.Save().has_value());
  EXPECT_EQ(ReadFile(path_), "{\n  \"id\": \"\",\n  \"name\": \"\",\n  \"port\": 0\n}\n");
}

TEST_F(Settings, SavedFileFormAndMode) {
  config::Config c(path_);
  c.id = "x";
  c.layout = {{"b", "left"}, {"a", "right"}};
  c.peers = {{"p", {"n", "h:1"}}};
  ASSERT_TRUE(c.Save().has_value());
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(ReadFile(path_),
            "{\n"
            "  \"id\": \"x\",\n"
            "  \"name\": \"\",\n"
            "  \"port\": 0,\n"
            "  \"layout\": {\n"
            "    \"a\": \"right\",\n"
            "    \"b\": \"left\"\n"
            "  },\n"
            "  \"peers\": {\n"
            "    \"p\": {\n"
            "      \"name\": \"n\",\n"
            "      \"addr\": \"h:1\"\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
}

// Absent, null, false and true for every optional on/off field: absent and
// null mean on and stay unwritten; false is kept and written.
TEST_F(Settings, OptionalOnOffFields) {
  const char* keys[] = {"auto_update", "auto_connect", "control_others",    "allow_remote",       "clip_share",
                        "cursor_key",  "drag_files",   "mac_swap_ctrl_cmd", "mac_capslock_hangul"};
  struct Case {
    const char* json;  // the value in the file, or null for no key
    config::OnOff want;
    bool on;
    const char* written;  // how the key is written back, or null for not at all
  };
  const Case cases[] = {
      {nullptr, std::nullopt, true, nullptr},
      {"null", std::nullopt, true, nullptr},
      {"false", false, false, "false"},
      {"true", true, true, "true"},
  };
  for (const char* key : keys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(key) + "=" + (c.json ? c.json : "absent"));
      std::string text = c.json ? std::string("{\"") + key + "\": " + c.json + "}" : "{}";
      auto cfg = loadText(text);
      config::OnOff got;
      cfg->Read([&](const config::Config& r) {
        const std::map<std::string, const config::OnOff*> fields = {{"auto_update", &r.auto_update},
                                                                    {"auto_connect", &r.auto_connect},
                                                                    {"control_others", &r.control_others},
                                                                    {"allow_remote", &r.allow_remote},
                                                                    {"clip_share", &r.clip_share},
                                                                    {"cursor_key", &r.cursor_key},
                                                                    {"drag_files", &r.drag_files},
                                                                    {"mac_swap_ctrl_cmd", &r.mac_swap_ctrl_cmd},
                                                                    {"mac_capslock_hangul", &r.mac_capslock_hangul}};
        got = *fields.at(key);
      });
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(config::On(got), c.on);
      ASSERT_TRUE(cfg->Save().has_value());
      std::string saved = ReadFile(path_);
      std::string line = std::string("\"") + key + "\": ";
      if (c.written) {
        EXPECT_NE(saved.find(line + c.written), std::string::npos) << saved;
      } else {
        EXPECT_EQ(saved.find(line), std::string::npos) << saved;
      }
    }
  }
}

// Plain on/off fields mean off when absent and are never written as false.
TEST_F(Settings, PlainOnOffFields) {
  const char* texts[] = {"{}", R"({"shutdown_peers": null, "keep_peers_awake": null})",
                         R"({"shutdown_peers": false, "keep_peers_awake": false, "mac_scroll_invert": false})"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto cfg = loadText(text);
    EXPECT_FALSE(cfg->shutdown_peers);
    EXPECT_FALSE(cfg->keep_peers_awake);
    EXPECT_FALSE(cfg->mac_scroll_invert);
    ASSERT_TRUE(cfg->Save().has_value());
    EXPECT_EQ(ReadFile(path_), "{\n  \"id\": \"\",\n  \"name\": \"\",\n  \"port\": 0\n}\n");
  }
}

TEST_F(Settings, KeysMatchWithoutLetterCase) {
  auto cfg = loadText(R"({"Port": 5, "NAME": "pc", "Clip_Share": false,
      "PEERS": {"Id1": {"Name": "n", "ADDR": "h:1"}}, "Layout": {"Mini": "top"}})");
  EXPECT_EQ(cfg->port, 5);
  EXPECT_EQ(cfg->name, "pc");
  EXPECT_EQ(cfg->clip_share, false);
  EXPECT_EQ(cfg->peers.at("Id1"), (config::Peer{"n", "h:1"}));  // Map keys keep their case.
  EXPECT_EQ(cfg->layout.at("Mini"), "top");

  // One key in two spellings: the later one wins, on every load.
  EXPECT_EQ(loadText(R"({"port": 1, "PORT": 2})")->port, 2);
  EXPECT_EQ(loadText(R"({"PORT": 2, "port": 1})")->port, 1);
}

TEST_F(Settings, UnknownKeysAreReadAndDroppedAtNextSave) {
  auto cfg = loadText(R"({"name": "a", "future_key": {"deep": [1, 2, {"x": null}]}, "other": 1.5})");
  EXPECT_EQ(cfg->name, "a");
  ASSERT_TRUE(cfg->Update([](config::Config&) {}).has_value());
  std::string saved = ReadFile(path_);
  EXPECT_EQ(saved.find("future_key"), std::string::npos);
  EXPECT_EQ(saved.find("other"), std::string::npos);
}

TEST_F(Settings, MarkupCharactersAreEscapedAndReadBack) {
  config::Config c(path_);
  c.name = "a<b>&c";
  c.blocked = {{"<pc>", true}};
  ASSERT_TRUE(c.Save().has_value());
  std::string saved = ReadFile(path_);
  EXPECT_NE(saved.find(R"("name": "a\u003cb\u003e\u0026c")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("\u003cpc\u003e": true)"), std::string::npos) << saved;
  EXPECT_EQ(saved.find_first_of("<>&"), std::string::npos);
  auto back = config::Load(path_);
  ASSERT_FALSE(back.error.has_value());
  EXPECT_EQ(back.config->name, "a<b>&c");
  EXPECT_TRUE(back.config->blocked.at("<pc>"));
}

TEST_F(Settings, InvalidTextIsReplacedNotRefused) {
  struct Case {
    std::string file_name;  // the JSON text of "name" in the file
    std::string want;
  };
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\uFFFDb"},                           // Invalid UTF-8.
      {R"("a\ud800b")", "a\uFFFDb"},          // Half a surrogate pair.
      {R"("\udc00\ud800")", "\uFFFD\uFFFD"},  // Halves in the wrong order.
      {R"("\ud83d\ude00")", "\U0001F600"},    // A whole pair.
      {R"("q\"\\ud800")", "q\"\\ud800"},      // An escaped backslash, not an escape.
      {R"("\n\t\u0041")", "\n\tA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    auto cfg = loadText("{\"name\": " + c.file_name + "}");
    EXPECT_EQ(cfg->name, c.want);
  }

  // A field set in memory with invalid UTF-8 is still written.
  config::Config c(path_);
  c.name = "x\xc3";
  c.layout = {{"\xff", "left"}};
  ASSERT_TRUE(c.Save().has_value());
  auto back = config::Load(path_);
  ASSERT_FALSE(back.error.has_value()) << back.error->Text();
  EXPECT_EQ(back.config->name, "x\uFFFD");
}

TEST_F(Settings, IntegersAreCheckedForTypeAndRange) {
  struct Case {
    const char* value;
    bool ok;
    int64_t want;
  };
  const Case cases[] = {
      {"24850", true, 24850},
      {"-1", true, -1},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"null", true, 0},
      {"9223372036854775808", false, 0},
      {"18446744073709551616", false, 0},
      {"1.0", false, 0},
      {"1.5", false, 0},
      {"1e3", false, 0},
      {"\"24850\"", false, 0},
      {"true", false, 0},
      {"[]", false, 0},
  };
  for (const Case& c : cases) {
    for (const char* field : {"port", "shutdown_peers_time", "mac_scroll_speed"}) {
      SCOPED_TRACE(std::string(field) + "=" + c.value);
      WriteFile(path_, std::string("{\"") + field + "\": " + c.value + "}");
      config::Loaded got = config::Load(path_);
      ASSERT_EQ(!got.error.has_value(), c.ok) << (got.error ? got.error->Text() : "");
      const config::Config& r = *got.config;
      int64_t v = std::string(field) == "port" ? r.port : field[0] == 's' ? r.shutdown_peers_time : r.mac_scroll_speed;
      EXPECT_EQ(v, c.want);
    }
  }
}

// A file that cannot be read as settings is an error, gives an empty record
// with the path, and is never touched.
TEST_F(Settings, BadFilesAreErrorsAndLeftAlone) {
  const std::string texts[] = {
      "",
      "  \n",
      "{",
      "[]",
      "\"text\"",
      "12",
      "{} x",
      R"({"port": 1,})",
      R"({"name": 5})",
      R"({"clip_share": "yes"})",
      R"({"shutdown_peers": 1})",
      R"({"layout": []})",
      R"({"layout": {"a": 1}})",
      R"({"layout_set": {"a": "x"}})",
      R"({"layout_time": {"a": 1.5}})",
      R"({"peers": {"x": "y"}})",
      R"({"peers": {"x": {"name": 1}}})",
      R"({"port": 1e999})",
      "// comment\n{}",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    WriteFile(path_, text);
    ASSERT_EQ(chmod(path_.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    config::Loaded got = config::Load(path_);
    ASSERT_TRUE(got.error.has_value());
    EXPECT_FALSE(got.error->Text().empty());
    ASSERT_NE(got.config, nullptr);
    EXPECT_EQ(got.config->Path(), path_);
    EXPECT_EQ(encode(*got.config), "{\n  \"id\": \"\",\n  \"name\": \"\",\n  \"port\": 0\n}\n");
    EXPECT_EQ(ReadFile(path_), text);
    struct stat after;
    ASSERT_EQ(stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  }
}

TEST_F(Settings, AcceptedOddities) {
  // "null" holds no setting; a byte-order mark is skipped.
  EXPECT_EQ(loadText("null")->port, 0);
  EXPECT_EQ(loadText("\xEF\xBB\xBF{\"port\": 3}")->port, 3);
  // null map entries are kept with the empty value.
  auto cfg = loadText(R"({"blocked": {"a": null}, "peers": {"p": null}, "layout": null})");
  EXPECT_EQ(cfg->blocked.size(), 1u);
  EXPECT_EQ(cfg->peers.at("p"), config::Peer{});
}

TEST_F(Settings, MissingFileIsNoError) {
  config::Loaded got = config::Load(dir_ / "none.json");
  EXPECT_FALSE(got.error.has_value());
  EXPECT_EQ(got.config->Path(), dir_ / "none.json");
  EXPECT_FALSE(fs::exists(dir_ / "none.json"));
}

TEST_F(Settings, UnreadableAndOversizedFiles) {
  fs::create_directory(path_);  // A folder where the file should be.
  EXPECT_TRUE(config::Load(path_).error.has_value());
  fs::remove(path_);

  WriteFile(path_, "{\"name\": \"" + std::string(17 << 20, 'a') + "\"}");
  config::Loaded got = config::Load(path_);
  EXPECT_TRUE(got.error.has_value());
}

TEST_F(Settings, UpdateSavesEvenWithoutChange) {
  config::Config c(path_);
  ASSERT_TRUE(c.Update([](config::Config&) {}).has_value());
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(Settings, StaleTemporaryFileIsReplacedWithMode0600) {
  fs::path tmp = path_.string() + ".tmp";
  WriteFile(tmp, "stale stale stale stale stale stale stale stale");
  ASSERT_EQ(chmod(tmp.c_str(), 0644), 0);
  WriteFile(path_, "{}");
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);

  config::Config c(path_);
  c.id = "a";
  ASSERT_TRUE(c.Save().has_value());
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(modeOf(path_), 0600u);
  EXPECT_EQ(ReadFile(path_), "{\n  \"id\": \"a\",\n  \"name\": \"\",\n  \"port\": 0\n}\n");
}

// Users who keep their settings in a folder of their own link to them; a
// save writes through the link and leaves it a link.
TEST_F(Settings, SaveThroughSymbolicLinkKeepsTheLink) {
  struct Case {
    std::string name;
    // Links made in the test folder: where each is and where it points.
    std::vector<std::pair<std::string, std::string>> links;
    std::string settings;  // the path the settings are loaded from
    std::string target;    // the file that must get the settings
    bool target_exists;
  };
  const fs::path mine = dir_ / "mine";
  const Case cases[] = {
      {"relative", {{"kestrelpass.json", "mine/kp.json"}}, "kestrelpass.json", "mine/kp.json", true},
      {"absolute", {{"kestrelpass.json", (mine / "kp.json").string()}}, "kestrelpass.json", "mine/kp.json", true},
      {"chain",
       {{"kestrelpass.json", "hop.json"}, {"hop.json", "mine/kp.json"}},
       "kestrelpass.json",
       "mine/kp.json",
       true},
      {"relative to the link's folder",
       {{"mine/kestrelpass.json", "../kp.json"}},
       "mine/kestrelpass.json",
       "kp.json",
       true},
      {"target not there yet", {{"kestrelpass.json", "mine/new.json"}}, "kestrelpass.json", "mine/new.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(mine);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, dir_ / link);
    const fs::path settings = dir_ / c.settings;
    const fs::path target = dir_ / c.target;
    if (c.target_exists) {
      WriteFile(target, "{\"name\": \"old\"}");
      ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    }

    config::Loaded loaded = config::Load(settings);
    ASSERT_FALSE(loaded.error.has_value()) << loaded.error->Text();
    ASSERT_TRUE(loaded.config->Update([](config::Config& r) { r.name = "new"; }).has_value());

    for (const auto& [link, to] : c.links) {
      ASSERT_TRUE(fs::is_symlink(dir_ / link)) << link;
      EXPECT_EQ(fs::read_symlink(dir_ / link), to);
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / (link + ".tmp"))));
    }
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    EXPECT_NE(ReadFile(target).find("\"name\": \"new\""), std::string::npos) << ReadFile(target);
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target.string() + ".tmp")));
    config::Loaded again = config::Load(settings);
    again.config->Read([](const config::Config& r) { EXPECT_EQ(r.name, "new"); });
  }
}

TEST_F(Settings, SaveThroughLinkLoopFails) {
  fs::create_symlink("b.json", path_);
  fs::create_symlink("kestrelpass.json", dir_ / "b.json");
  config::Config c(path_);
  EXPECT_FALSE(c.Save().has_value());
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_TRUE(fs::is_symlink(dir_ / "b.json"));
}

TEST_F(Settings, FailedSaveKeepsOldFileAndMemory) {
  // No folder to write into: nothing is created.
  config::Config lost(dir_ / "missing" / "kestrelpass.json");
  auto r = lost.Update([](config::Config& c) { c.name = "kept"; });
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("kestrelpass.json.tmp"), std::string::npos) << r.error().Text();
  lost.Read([](const config::Config& c) { EXPECT_EQ(c.name, "kept"); });

  // Only the rename fails (a folder holds the settings name): the temporary
  // file remains and the folder is untouched.
  fs::create_directory(path_);
  WriteFile(path_ / "inside", "x");
  config::Config blocked(path_);
  EXPECT_FALSE(blocked.Save().has_value());
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_TRUE(fs::exists(path_.string() + ".tmp"));
}

TEST_F(Settings, ConcurrentUpdatesAllLandAndFileStaysWhole) {
  auto cfg = std::make_shared<config::Config>(path_);
  ASSERT_TRUE(cfg->Save().has_value());
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (config::Load(path_).error.has_value()) bad_reads.fetch_add(1);
    }
  });
  std::thread a([&] {
    for (int i = 1; i <= 40; ++i)
      ASSERT_TRUE(cfg->Update([&](config::Config& c) { c.name = "n" + std::to_string(i); }).has_value());
  });
  std::thread b([&] {
    for (int i = 1; i <= 40; ++i) ASSERT_TRUE(cfg->Update([&](config::Config& c) { c.port = i; }).has_value());
  });
  a.join();
  b.join();
  done.store(true);
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  config::Loaded got = config::Load(path_);
  ASSERT_FALSE(got.error.has_value());
  EXPECT_EQ(got.config->name, "n40");
  EXPECT_EQ(got.config->port, 40);
}

TEST(NewID, SixteenLowerHexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = config::NewID();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
