// The real program on a private X server, with libraries taken away as on a
// computer where they are not installed: each one is hidden by an empty file
// mounted over it, in a mount namespace of the program's own. What the run
// lacks is said once at start, on the console, in the log and in the page's
// activity list; a required library that is missing stops the run with one
// line.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "entry/child.h"
#include "entry/program_home.h"
#include "fakes/files.h"
#include "fakes/xvfb_linux.h"
#include "i18n/i18n.h"

namespace main_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_files::ReadFile;

constexpr const char* kUnshare = "/usr/bin/unshare";

// The file the dynamic loader opens for the library `name`; empty when it
// is not installed here.
std::string LibraryFile(const std::string& name) {
  void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) path = map->l_name;
  dlclose(handle);
  return path;
}

// `setup` run with `files` hidden: each one an empty file, which the loader
// refuses, for the program and only for it.
ChildSetup Hiding(ChildSetup setup, const std::vector<std::string>& files) {
  std::vector<std::string> args = {
      "-m",      "--propagation",
      "private", "/bin/sh",
      "-c",      R"(while [ "$1" != -- ]; do mount --bind /dev/null "$1" || exit 97; shift; done; shift; exec "$@")",
      "sh"};
  args.insert(args.end(), files.begin(), files.end());
  args.push_back("--");
  args.push_back(setup.program.string());
  args.insert(args.end(), setup.args.begin(), setup.args.end());
  setup.program = kUnshare;
  setup.args = std::move(args);
  return setup;
}

// A library that a run can be without, and its line.
struct Optional {
  const char* file;
  const char* package;
  const char* format;
};
const Optional kXfixes{"libXfixes.so.3", "libxfixes3",
                       "⚠ %s 라이브러리가 없어 클립보드 공유를 쓸 수 없고, 다른 PC를 제어하는 동안에도 이 PC의 "
                       "포인터가 보입니다. 'sudo apt install %s'로 설치하세요."};
const Optional kXrandr{"libXrandr.so.2", "libxrandr2",
                       "⚠ %s 라이브러리가 없어 모니터를 하나씩 구별할 수 없습니다(화면 전체를 모니터 하나로 "
                       "봅니다). 'sudo apt install %s'로 설치하세요."};
// A library that libXrandr needs: the line names it and its own package,
// with what the missing libXrandr turns off.
const Optional kXrender{"libXrender.so.1", "libxrender1", kXrandr.format};
const Optional kSystemd{"libsystemd.so.0", "libsystemd0",
                        "⚠ %s 라이브러리가 없어 절전 모드 방지, 화면 깨우기, 연결된 컴퓨터 모두 종료, 종료 알림을 "
                        "쓸 수 없습니다. 'sudo apt install %s'로 설치하세요."};

std::string LineOf(const Optional& lib, const std::string& lang) {
  return i18n::Lang(lang).Tf(lib.format, lib.file, lib.package);
}

// The line as the activity list keeps it: without its symbol, and in Korean
// with the word PC said as "computer".
std::string ActivityText(const std::string& line, const std::string& lang) {
  std::string text = line.substr(line.find(' ') + 1);
  if (lang == "ko") text = std::regex_replace(text, std::regex(R"((^|[\s(\[])PC)"), "$1컴퓨터");
  return text;
}

// Notes the page's state document once it has opened the page, as the page
// itself asks for it.
const std::string kStateBrowser = FakeBrowser(R"(PATH=/usr/bin:/bin
page=$(curl -s -L -o /dev/null -w '%{url_effective}' "$url")
token=${page##*t=}
base=${page%%/\?*}
curl -s -H "X-Token: $token" "$base/api/state" > "$HOME/state.part" && mv "$HOME/state.part" "$HOME/state.json"
)");

class MissingLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ConfineNetwork()) GTEST_SKIP() << "needs a network namespace of its own";
    if (access(kUnshare, X_OK) != 0) GTEST_SKIP() << "needs unshare";
    fakes::XvfbOptions x;
    x.screen = "1280x800x24";
    xvfb_ = fakes::XvfbServer::Start(x);
    if (!xvfb_) GTEST_SKIP() << "needs Xvfb";
    home_ = fs::temp_directory_path() / ("kp-libs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    fs::create_directories(home_ / "tmp");
    InstallFakeBrowser(home_ / "bin", kStateBrowser);
    // Hiding takes a mount namespace, which only root may make.
    ChildSetup probe;
    probe.program = kUnshare;
    probe.args = {"-m", "--propagation", "private", "/bin/true"};
    probe.env = HomeEnv(home_);
    if (RunChild(probe).code != 0) GTEST_SKIP() << "cannot make a mount namespace";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  // A run on the X server, in `lang`, with the libraries `hidden`.
  ChildSetup Setup(const std::string& lang, const std::vector<std::string>& hidden,
                   std::vector<std::string> flags = {}) {
    ChildSetup s;
    s.program = KP_PROGRAM;
    s.args = std::move(flags);
    s.args.insert(s.args.end(),
                  {"-port", std::to_string(FreePort()), "-config", (home_ / "kestrelpass.json").string()});
    s.cwd = home_;
    s.env = HomeEnv(home_, (home_ / "bin").string() + ":/usr/bin:/bin");
    s.env["KESTRELPASS_LANG"] = lang;
    s.env["DISPLAY"] = xvfb_->Name();
    std::vector<std::string> files;
    for (const std::string& name : hidden) {
      const std::string file = LibraryFile(name);
      EXPECT_FALSE(file.empty()) << name << " is not installed here";
      files.push_back(file);
    }
    return Hiding(std::move(s), files);
  }

  // The activity entries of the page's state document, once the page asked.
  nlohmann::json Activity(Child& c) {
    const fs::path state = home_ / "state.json";
    if (!c.Await([&](const std::string&) { return fs::exists(state); }, 60s)) return nlohmann::json::array();
    auto doc = nlohmann::json::parse(ReadFile(state), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object() || !doc.contains("activity")) return nlohmann::json::array();
    return doc["activity"];
  }

  std::unique_ptr<fakes::XvfbServer> xvfb_;
  fs::path home_;
};

// Each optional library that is missing gets one warning line at start, in
// the user's language, naming the file and its package; the page's activity
// list and the log have it too. With every library there, none of it.
TEST_F(MissingLibraries, EachMissingLibraryIsSaidOnceInTheWindowsActivity) {
  struct Case {
    const char* what;
    std::string lang;
    std::vector<Optional> hidden;
  };
  const Case cases[] = {
      {"three missing, in Korean", "ko", {kXrandr, kXfixes, kSystemd}},
      {"three missing, in English", "en", {kXrandr, kXfixes, kSystemd}},
      {"a library that another one needs", "en", {kXrender}},
      {"nothing missing", "ko", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(home_ / "state.json");
    std::vector<std::string> files;
    for (const Optional& lib : c.hidden) files.push_back(lib.file);
    Child run(Setup(c.lang, files));
    const nlohmann::json activity = Activity(run);
    ASSERT_FALSE(activity.empty()) << run.Output();
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Output();
    const std::string out = run.Output();
    const std::string log = ReadFile(home_ / "kestrelpass.log");
    for (const Optional& lib : c.hidden) {
      SCOPED_TRACE(lib.file);
      const std::string line = LineOf(lib, c.lang);
      EXPECT_EQ(Count(out, line), 1u) << out;
      EXPECT_EQ(Count(log, line), 1u) << log;
      size_t entries = 0;
      for (const auto& a : activity) entries += a.value("text", "") == ActivityText(line, c.lang);
      EXPECT_EQ(entries, 1u) << activity.dump(1);
    }
    // No other library is named, and nothing else warns.
    EXPECT_EQ(Count(out, c.lang == "ko" ? "라이브러리가 없어" : "library is missing"), c.hidden.size()) << out;
    size_t warnings = 0;
    for (const auto& a : activity) warnings += a.value("level", "") == "warn";
    EXPECT_EQ(warnings, c.hidden.size()) << activity.dump(1);
  }
}

// Without libXfixes the clipboard is off: `clip on` says so and names the
// library again, as the start did.
TEST_F(MissingLibraries, ClipOnNamesTheMissingLibrary) {
  ChildSetup s = Setup("en", {kXfixes.file}, {"-console"});
  s.keep_input = true;
  Child run(s);
  const std::string line = LineOf(kXfixes, "en");
  ASSERT_TRUE(run.AwaitOutput(line, 60s)) << run.Output();
  ASSERT_TRUE(run.WriteLine("clip on"));
  const std::string off = i18n::Lang("en").Tf("이 PC에서는 클립보드 공유를 쓸 수 없습니다.");
  ASSERT_TRUE(run.Await([&](const std::string& out) { return Count(out, line) == 2; }, 60s)) << run.Output();
  ASSERT_TRUE(run.WriteLine("quit"));
  EXPECT_EQ(run.Wait(), 0) << run.Output();
  const std::string out = run.Output();
  EXPECT_EQ(Count(out, off), 1u) << out;
  // The clipboard's line, then the cause.
  EXPECT_LT(out.find(off), out.rfind(line)) << out;
}

// A required library that is missing ends a window-mode run with one line,
// not the same text again on standard error beside it, naming the library
// that is missing (also one that the library opened needs) and its package.
TEST_F(MissingLibraries, ARequiredLibraryMissingEndsTheRunWithOneLine) {
  struct Case {
    const char* hidden;
    std::string line;
  } cases[] = {
      {"libXtst.so.6", "libXtst not found. Install it with 'sudo apt install libxtst6'"},
      {"libX11.so.6", "libX11.so.6 not found. Install it with 'sudo apt install libx11-6'"},
      // libXtst and libXi need it.
      {"libXext.so.6", "libXext.so.6 not found. Install it with 'sudo apt install libxext6'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hidden);
    const ChildResult r = RunChild(Setup("en", {c.hidden}));
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_EQ(Count(r.output, "✖ " + c.line + " ("), 1u) << r.output;
    EXPECT_EQ(Count(r.output, "not found"), 1u) << r.output;
    // Named once: the loader's words in brackets leave the file out.
    EXPECT_EQ(Count(r.output, c.hidden), c.line.starts_with(c.hidden) ? 1u : 0u) << r.output;
    EXPECT_EQ(Count(r.output, "run with the -dry option"), 1u) << r.output;
  }
}

}  // namespace
}  // namespace main_test
