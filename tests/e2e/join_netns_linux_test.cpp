// A computer without the program joins a running node the way a user does:
// the code typed on the node's pairing page gives a one-use pass, the join
// command the node's banner prints downloads the program from the node and
// starts it with that pass, and the two link. Each computer sits in a network
// namespace of its own, joined by a veth pair. Needs root, the ip tool, curl
// and Xvfb (the joining program is a real run and needs a desktop); skipped
// cleanly otherwise. The namespaces are always removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/spawned_linux.h"
#include "e2e/x_desk_linux.h"
#include "fakes/files.h"
#include "fakes/netns_linux.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the programs are sanitised and the machine may be loaded.
constexpr auto kLimit = 90s;
constexpr const char* kHostA = "10.214.9.1";
constexpr const char* kHostB = "10.214.9.2";
constexpr int kPortA = 24800;

// The full path of a tool on the usual system folders, or empty.
std::string Tool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

bool Quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The standard output of a shell command, or nothing when it failed.
std::optional<std::string> Capture(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

// Single quotes for sh.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Two namespaces, A and B, with a veth pair between them.
class Namespaces {
 public:
  Namespaces() {
    const std::string id = std::to_string(getpid());
    a_ = "kpj" + id + "a";
    b_ = "kpj" + id + "b";
  }
  ~Namespaces() {
    Quiet("ip netns del " + a_);
    Quiet("ip netns del " + b_);
  }
  // "" when made, else why not.
  std::string Setup() {
    const std::string id = std::to_string(getpid());
    const std::string va = "kpv" + id + "a", vb = "kpv" + id + "b";
    return testing_netns::RunAll({"ip netns add " + a_, "ip netns add " + b_,
                                  "ip link add " + va + " type veth peer name " + vb,
                                  "ip link set " + va + " netns " + a_, "ip link set " + vb + " netns " + b_,
                                  "ip -n " + a_ + " addr add " + kHostA + "/24 dev " + va,
                                  "ip -n " + b_ + " addr add " + kHostB + "/24 dev " + vb,
                                  "ip -n " + a_ + " link set " + va + " up", "ip -n " + b_ + " link set " + vb + " up",
                                  "ip -n " + a_ + " link set lo up", "ip -n " + b_ + " link set lo up"});
  }
  const std::string& A() const { return a_; }
  const std::string& B() const { return b_; }
  // Moves the calling thread, and so whatever it starts from then on, into
  // namespace B.
  bool EnterB() const {
    const int fd = open(("/var/run/netns/" + b_).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool in = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return in;
  }

 private:
  std::string a_, b_;
};

// The programs running from a file below `dir`, found by their /proc entry:
// by the file itself, or by its path when it is gone. The path alone is not
// enough: a program started in another mount namespace (ip netns exec makes
// one) is shown by its path from that namespace's root, which inside a
// chroot is not this one's.
std::vector<pid_t> ProgramsUnder(const fs::path& dir) {
  std::set<std::pair<dev_t, ino_t>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (it->is_regular_file(ec) && ::stat(it->path().c_str(), &st) == 0) files.emplace(st.st_dev, st.st_ino);
  }
  std::vector<pid_t> out;
  const std::string prefix = dir.string() + "/";
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st {};
    const bool found = ::stat((it->path() / "exe").c_str(), &st) == 0 && files.contains({st.st_dev, st.st_ino});
    std::error_code link_ec;
    const fs::path exe = fs::read_symlink(it->path() / "exe", link_ec);
    if (found || (!link_ec && exe.string().starts_with(prefix))) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// Sends `sig` to every program running from below `dir`, and waits up to
// `limit` for them to end; false when one still runs then.
bool StopPrograms(const fs::path& dir, int sig, std::chrono::milliseconds limit = kLimit) {
  for (pid_t pid : ProgramsUnder(dir)) kill(pid, sig);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ProgramsUnder(dir).empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The value of `key` in the "[Desktop Entry]" group of a desktop entry file,
// or nullopt.
std::optional<std::string> EntryValue(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (line.starts_with("[")) in_group = line == "[Desktop Entry]";
    if (in_group && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

// The command line of an Exec value, read as the Desktop Entry rules say: the
// string escapes first (\s \n \t \r \\), then the arguments, separated
// by spaces; a quoted argument keeps its spaces, and inside it a backslash
// takes the next " ` $ or \ literally. "%%" is a percent sign; a field code
// such as %f or %U stands for no argument here.
std::optional<std::vector<std::string>> ExecArgs(const std::string& value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char c = value[++i];
    text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    if (c != 's' && c != 'n' && c != 't' && c != 'r' && c != '\\') return std::nullopt;
  }
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    bool field_only = false;
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;  // no closing quote
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (i + 1 >= text.size() || std::string_view("\"`$\\").find(text[i + 1]) == std::string_view::npos) {
            return std::nullopt;
          }
          ++i;
        }
        arg += text[i];
      }
      ++i;
    } else {
      for (; i < text.size() && text[i] != ' '; ++i) {
        if (text[i] == '"' || text[i] == '\\') return std::nullopt;  // reserved outside quotes
        if (text[i] == '%' && i + 1 < text.size()) {
          ++i;
          if (text[i] == '%') {
            arg += '%';
          } else {
            field_only = arg.empty();
          }
          continue;
        }
        arg += text[i];
      }
    }
    if (!(field_only && arg.empty())) args.push_back(arg);
  }
  return args;
}

TEST(DesktopExec, ArgumentsAsTheRulesRead) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ExecArgs(R"("/opt/a b/KestrelPass" -tray)"), (V{"/opt/a b/KestrelPass", "-tray"}));
  EXPECT_EQ(ExecArgs(R"("/q\\"x\\$y\\\\z" %U)"), (V{"/q\"x$y\\z"}));
  EXPECT_EQ(ExecArgs(R"(/bin/prog 100%% \s)"), (V{"/bin/prog", "100%"}));
  EXPECT_EQ(ExecArgs(R"("/unclosed)"), std::nullopt);
  EXPECT_EQ(ExecArgs(R"(/a\x)"), std::nullopt);
}

// The text after `label` on its line of `text`, trimmed, or empty.
std::string LineAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return {};
  const size_t from = at + label.size();
  std::string line = text.substr(from, text.find('\n', from) - from);
  const size_t first = line.find_first_not_of(" :\t");
  if (first == std::string::npos) return {};
  line = line.substr(first);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

constexpr const char* kLinked = "와(과) 연결되었습니다.";

// The banner's command with "/i" after the address: the install variant.
std::string InstallCommand(const std::string& join) {
  std::smatch m;
  if (!std::regex_match(join, m, std::regex(R"(curl -fo kp (\S+) && sh kp)"))) return {};
  return "curl -fo kp " + m[1].str() + "/i && sh kp";
}

class JoinByScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    ip_ = Tool("ip");
    if (ip_.empty() || Tool("curl").empty() || !Quiet(ip_ + " -V")) GTEST_SKIP() << "needs the ip tool and curl";
    if (!XDesk::Available()) GTEST_SKIP() << "Xvfb is not installed";
    ns_ = std::make_unique<Namespaces>();
    if (const std::string why = ns_->Setup(); !why.empty())
      GTEST_SKIP() << "could not make network namespaces: " << why;
    std::string tmpl = (fs::temp_directory_path() / "kp-join-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // B's desktop lives in B's namespace, where the program started there
    // finds the display's socket whichever kind it tries first.
    ASSERT_TRUE(ns_->EnterB());
    desk_ = XDesk::Start(dir_, "xvfb-b", 1280, 800, kLimit);
    ASSERT_TRUE(desk_) << "Xvfb did not start (its log: " << dir_ << "/xvfb-*.log)" << FolderNote(dir_);
  }

  void TearDown() override {
    a_.reset();
    b_.reset();
    // An installed copy that was started detached, in a session of its own.
    if (!dir_.empty()) StopPrograms(dir_, SIGKILL);
    desk_.reset();
    ns_.reset();
    RemoveTestFolder(dir_);
  }

  std::map<std::string, std::string> Env(const fs::path& home) const {
    std::map<std::string, std::string> env = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CACHE_HOME", (home / "cache").string()},
        {"TMPDIR", (home / "tmp").string()},
        {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
        {"KESTRELPASS_LANG", "ko"},
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env[keep] = v;
    }
    return env;
  }

  // Node A: the program as a console dry run in namespace A. Its own
  // program file is what it serves for linux-x64.
  std::unique_ptr<Spawned> StartA() {
    const fs::path home = dir_ / "alpha";
    fs::create_directories(home / "tmp");
    {
      std::ofstream(home / "kestrelpass.json") << "{\n  \"id\": \"a1a1a1a1a1a1a1a1\",\n  \"name\": \"alpha\",\n"
                                               << "  \"port\": " << kPortA << ",\n  \"auto_update\": false\n}\n";
    }
    SpawnSetup s;
    s.argv = {ip_,        "netns",    "exec",
              ns_->A(),   KP_PROGRAM, "-dry",
              "-console", "-config",  (home / "kestrelpass.json").string()};
    s.env = Env(home);
    s.cwd = home;
    s.out = dir_ / "alpha.out";
    s.input_pipe = true;
    return Spawned::Start(s);
  }

  // Runs `cmd` with sh in namespace B, in a terminal of its own, as a user
  // pasting it into a terminal window would; the program it starts finds a
  // desktop through DISPLAY, and so runs in window mode. Its window is a
  // fake browser that opens the page it is given with curl and writes the
  // address it ended at (the page with its token) to "page.txt" in `label`.
  //
  // With `read_only` (a folder below the home, made when missing), the
  // command runs in a private mount namespace where that folder is a
  // read-only bind mount of itself: as root, file modes prove nothing.
  std::unique_ptr<Spawned> ShellInB(const std::string& cmd, const std::string& label,
                                    const std::string& read_only = "") {
    const fs::path home = dir_ / label;
    fs::create_directories(home / "tmp");
    fs::create_directories(home / "bin");
    const fs::path browser = home / "bin" / "google-chrome";
    std::ofstream(browser) << "#!/bin/sh\n"
                              "for a in \"$@\"; do case \"$a\" in --app=*) url=\"${a#--app=}\" ;; esac; done\n"
                              "curl -s -L -o /dev/null -w '%{url_effective}\\n' \"$url\" >> \"$HOME/page.txt\"\n";
    fs::permissions(browser, fs::perms::owner_all);
    SpawnSetup s;
    s.argv = {ip_, "netns", "exec", ns_->B(), "/bin/sh", "-c", cmd};
    if (!read_only.empty()) {
      const std::string ro = Quoted((home / read_only).string());
      fs::create_directories(home / read_only);
      s.argv = {Tool("unshare"),
                "--mount",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                "mount --bind " + ro + " " + ro + " && mount -o remount,bind,ro " + ro + " " + ro + " && exec " +
                    Quoted(ip_) + " netns exec " + Quoted(ns_->B()) + " /bin/sh -c " + Quoted(cmd)};
    }
    s.env = Env(home);
    s.env["PATH"] = (home / "bin").string() + ":" + s.env["PATH"];
    s.env["DISPLAY"] = desk_->Name();
    s.env["KESTRELPASS_BACKEND"] = "x11";
    s.cwd = home;
    s.out = dir_ / (label + ".out");
    s.terminal = true;
    return Spawned::Start(s);
  }

  // A shell command run in namespace B, its output.
  std::optional<std::string> InB(const std::string& cmd) {
    return Capture(ip_ + " netns exec " + ns_->B() + " /bin/sh -c " + Quoted(cmd));
  }

  // Posts a code to A's pairing page as the page's form does: the HTTP
  // status and the answer's body.
  std::pair<std::string, std::string> PostCode(const std::string& code) {
    const fs::path body = dir_ / "pair-answer";
    std::error_code ec;
    fs::remove(body, ec);
    const std::string url = std::string("http://") + kHostA + ":" + std::to_string(kPortA) + "/pair";
    const auto status =
        InB("curl -sS -o " + Quoted(body.string()) + " -w '%{http_code}' -H " +
            Quoted("Content-Type: application/json") + " --data " + Quoted("{\"code\":\"" + code + "\"}") + " " + url);
    std::ifstream in(body, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return {status.value_or("no answer"), s.str()};
  }

  // Starts A and reads its banner: the four-digit code and the command that
  // fetches the program.
  void StartAAndReadBanner(std::string* code, std::string* join) {
    a_ = StartA();
    ASSERT_TRUE(a_);
    ASSERT_TRUE(a_->AwaitOutput("다른 PC의 연결을 기다리는 중입니다.", kLimit)) << Said();
    const std::string banner = a_->Output();
    for (char c : LineAfter(banner, "연결 코드")) {
      if (c >= '0' && c <= '9') *code += c;
    }
    ASSERT_EQ(code->size(), 4u) << Said();
    *join = LineAfter(banner, "Mac·Linux (터미널)");
    ASSERT_FALSE(join->empty()) << Said();
  }

  // Starts A, has its code accepted on its page and gives the banner's
  // install command, which then fetches a program with the pass.
  void StartAWithInstallCommand(std::string* install) {
    std::string code, join;
    ASSERT_NO_FATAL_FAILURE(StartAAndReadBanner(&code, &join));
    *install = InstallCommand(join);
    ASSERT_FALSE(install->empty()) << join;
    ASSERT_EQ(PostCode(code).first, "200") << Said();
  }

  // A ends cleanly at a signal, and neither program reported a fault.
  void ExpectCleanEnd() {
    EXPECT_EQ(a_->Stop(SIGTERM, kLimit), std::optional<int>(0)) << Said();
    for (const char* bad : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
      EXPECT_EQ(Said().find(bad), std::string::npos) << Said();
    }
  }

  std::string Said() const {
    std::string s;
    if (a_) s += "\n--- alpha ---\n" + a_->Output();
    if (b_) s += "\n--- beta ---\n" + b_->Output();
    s += FolderNote(dir_);
    return s;
  }

  std::string ip_;
  std::unique_ptr<Namespaces> ns_;
  fs::path dir_;
  std::unique_ptr<XDesk> desk_;
  std::unique_ptr<Spawned> a_, b_;
};

TEST_F(JoinByScript, BannerCommandDownloadsTheProgramAndLinksWithItsPassOnce) {
  std::string code, join;
  ASSERT_NO_FATAL_FAILURE(StartAAndReadBanner(&code, &join));
  ASSERT_NE(join.find(kHostA), std::string::npos) << join;

  // Before the code is right, the node's address hands out no pass.
  const std::string page = std::string("http://") + kHostA + ":" + std::to_string(kPortA) + "/";
  const auto before = InB("curl -fsS " + page);
  ASSERT_TRUE(before) << Said();
  EXPECT_EQ(before->find("\"-pass\""), std::string::npos) << *before;

  // A wrong code on the page is refused and counted like one on the link;
  // the right one is accepted.
  const std::string wrong = code == "0000" ? "1111" : "0000";
  const auto [wrong_status, wrong_body] = PostCode(wrong);
  EXPECT_EQ(wrong_status, "400") << wrong_body;
  EXPECT_NE(wrong_body.find("코드가 맞지 않습니다"), std::string::npos) << wrong_body;
  EXPECT_TRUE(a_->AwaitOutput("에서 올바르지 않은 연결 코드를 입력했습니다.", kLimit)) << Said();
  const auto [status, body] = PostCode(code);
  ASSERT_EQ(status, "200") << body << Said();
  EXPECT_NE(body.find("\"ok\":true"), std::string::npos) << body;

  // The script the command fetches now carries the pass. Kept to run again
  // once the pass is used.
  const auto script = InB("curl -fsS " + page);
  ASSERT_TRUE(script) << Said();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*script, m, std::regex("\"-pass\" \"([0-9a-f]{32})\""))) << *script;
  const fs::path saved = dir_ / "saved-kp";
  { std::ofstream(saved, std::ios::binary) << *script; }

  // The banner's command, pasted into a terminal on B: it downloads the
  // program from A and starts it with the pass, and the two link.
  b_ = ShellInB(join, "beta");
  ASSERT_TRUE(b_);
  ASSERT_TRUE(b_->AwaitOutput("✔ 'alpha'" + std::string(kLinked), kLimit)) << Said();
  ASSERT_TRUE(a_->AwaitOutput(kLinked, kLimit)) << Said();
  EXPECT_NE(b_->Output().find("KestrelPass 받는 중…"), std::string::npos) << Said();
  // The pass was the way in: B never asked for the code.
  EXPECT_EQ(b_->Output().find("4자리 연결 코드를 입력하세요"), std::string::npos) << Said();
  b_.reset();

  // The pass is gone: the command no longer receives it ...
  const auto after = InB("curl -fsS " + page);
  ASSERT_TRUE(after) << Said();
  EXPECT_EQ(after->find("\"-pass\""), std::string::npos) << *after;

  // ... and the same script run again with the used pass is refused: the
  // program falls back to asking for the code on its page, and A links
  // nobody new.
  b_ = ShellInB("sh " + Quoted(saved.string()), "beta-again");
  ASSERT_TRUE(b_);
  EXPECT_TRUE(a_->AwaitOutput("연결하려면 이 PC의 연결 코드가 필요합니다", kLimit)) << Said();
  const std::string prompt = std::string("\"prompt\":{\"addr\":\"") + kHostA + ":" + std::to_string(kPortA) + "\"";
  std::string state;
  for (const auto until = std::chrono::steady_clock::now() + kLimit; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(200ms)) {
    std::smatch at;
    const std::string opened = testing_files::ReadFile(dir_ / "beta-again" / "page.txt");
    if (!std::regex_search(opened, at, std::regex(R"((http://127\.0\.0\.1:\d+)/\?t=([0-9a-f]{16}))"))) continue;
    state = InB("curl -sS -H " + Quoted("X-Token: " + at[2].str()) + " " + at[1].str() + "/api/state").value_or("");
    if (state.find(prompt) != std::string::npos) break;
  }
  EXPECT_NE(state.find(prompt), std::string::npos) << state << Said();
  EXPECT_EQ(b_->Output().find("4자리 연결 코드를 입력하세요"), std::string::npos) << Said();
  EXPECT_EQ(Count(a_->Output(), kLinked), 1u) << Said();
  EXPECT_EQ(Count(b_->Output(), kLinked), 0u) << Said();
  b_.reset();

  ExpectCleanEnd();
}

// The install command on B: the program it fetches links with its pass,
// installs itself into B's home (HOME and XDG_* in a temporary folder), ends
// and has the installed copy started, which links by itself. Then the
// installed copy is stopped and started again the way the desktop starts it
// at login: from its autostart entry's command line.
TEST_F(JoinByScript, InstallCommandInstallsAndTheInstalledCopyStartsFromItsAutostartEntry) {
  std::string install;
  ASSERT_NO_FATAL_FAILURE(StartAWithInstallCommand(&install));

  const fs::path home = dir_ / "beta";
  const fs::path data = home / "data";
  const fs::path program = data / "KestrelPass" / "KestrelPass";
  const fs::path autostart = home / "config" / "autostart" / "kestrelpass.desktop";
  b_ = ShellInB(install, "beta");
  ASSERT_TRUE(b_);
  ASSERT_TRUE(b_->AwaitOutput("✔ 'alpha'" + std::string(kLinked), kLimit)) << Said();
  ASSERT_TRUE(b_->AwaitOutput("✔ 설치가 완료되었습니다.", kLimit)) << Said();
  ASSERT_TRUE(b_->AwaitOutput("KestrelPass를 종료합니다.", kLimit)) << Said();
  EXPECT_EQ(b_->Output().find("4자리 연결 코드를 입력하세요"), std::string::npos) << Said();

  // The installed copy, started detached, links with the group that the
  // pass brought: A hears, without any code, that it took over the link of
  // the copy it replaced, and is not introduced to it again.
  constexpr const char* kTookOver = "'에 설치한 KestrelPass가 연결을 이어받았습니다.";
  ASSERT_TRUE(a_->AwaitOutput(kTookOver, kLimit)) << Said();
  EXPECT_EQ(Count(a_->Output(), kLinked), 1u) << Said();
  struct stat st {};
  ASSERT_EQ(stat(program.c_str(), &st), 0) << Said();
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(fs::is_regular_file(data / "applications" / "kestrelpass.desktop"));
  EXPECT_TRUE(fs::is_regular_file(data / "KestrelPass" / "kestrelpass.json"));
  const auto running = ProgramsUnder(data);
  EXPECT_EQ(running.size(), 1u) << Said();

  // The autostart entry names the installed copy; its command line, read as
  // the desktop reads it, starts that copy again.
  const auto exec = EntryValue(autostart, "Exec");
  ASSERT_TRUE(exec) << "no autostart entry at " << autostart;
  const auto args = ExecArgs(*exec);
  ASSERT_TRUE(args) << *exec;
  ASSERT_FALSE(args->empty()) << *exec;
  EXPECT_EQ(args->front(), program.string()) << *exec;
  EXPECT_EQ(EntryValue(autostart, "X-GNOME-Autostart-enabled"), std::optional<std::string>("true"));
  // Its end is said once, as the reason it gave, not as a lost link.
  // (A line said before, of another run, is no answer: the next one is
  // awaited, so the copy has ended before it is started again.)
  constexpr const char* kQuit = "': 상대 PC에서 KestrelPass를 종료했습니다";
  const size_t quits = Count(a_->Output(), kQuit);
  ASSERT_TRUE(StopPrograms(data, SIGTERM)) << Said();
  ASSERT_TRUE(a_->AwaitOutput(kQuit, kLimit, quits + 1)) << Said();
  const size_t linked = Count(a_->Output(), kLinked);

  b_.reset();
  SpawnSetup s;
  s.argv = {ip_, "netns", "exec", ns_->B()};
  s.argv.insert(s.argv.end(), args->begin(), args->end());
  s.env = Env(home);
  s.env["DISPLAY"] = desk_->Name();
  s.env["KESTRELPASS_BACKEND"] = "x11";
  s.cwd = home;
  s.out = dir_ / "beta-login.out";
  b_ = Spawned::Start(s);
  ASSERT_TRUE(b_);
  ASSERT_TRUE(a_->AwaitOutput(kLinked, kLimit, linked + 1)) << Said();
  EXPECT_EQ(ProgramsUnder(data).size(), 1u) << Said();
  EXPECT_EQ(b_->Stop(SIGTERM, kLimit), std::optional<int>(0)) << Said();
  EXPECT_EQ(Count(a_->Output(), "와(과) 연결이 끊어졌습니다."), 0u) << Said();

  ExpectCleanEnd();
}

// The same command where B's data folder cannot be written: the install
// fails with its reason, nothing is installed or relaunched, and the link
// stays up.
TEST_F(JoinByScript, AnInstallFolderThatCannotBeWrittenGivesAClearErrorAndTheRunGoesOn) {
  if (Tool("unshare").empty() || Tool("mount").empty()) GTEST_SKIP() << "needs unshare and mount";
  std::string install;
  ASSERT_NO_FATAL_FAILURE(StartAWithInstallCommand(&install));

  const fs::path data = dir_ / "beta" / "data";
  b_ = ShellInB(install, "beta", "data");
  ASSERT_TRUE(b_);
  ASSERT_TRUE(b_->AwaitOutput("✔ 'alpha'" + std::string(kLinked), kLimit)) << Said();
  ASSERT_TRUE(b_->AwaitOutput("✖ 설치하지 못했습니다: ", kLimit)) << Said();
  EXPECT_NE(b_->Output().find("Read-only file system"), std::string::npos) << Said();
  EXPECT_EQ(b_->Output().find("✔ 설치가 완료되었습니다."), std::string::npos) << Said();
  EXPECT_TRUE(fs::is_empty(data)) << Said();
  // The run goes on, still linked: nothing ended it and nothing was started.
  EXPECT_TRUE(b_->Running()) << Said();
  EXPECT_EQ(b_->Output().find("KestrelPass를 종료합니다."), std::string::npos) << Said();
  // A's link was never lost. It may have been announced twice: when both
  // sides dial at once the second link replaces the first without an end.
  EXPECT_GE(Count(a_->Output(), kLinked), 1u) << Said();
  EXPECT_EQ(Count(a_->Output(), "와(과) 연결이 끊어졌습니다."), 0u) << Said();
  EXPECT_TRUE(ProgramsUnder(data).empty());
  b_.reset();

  ExpectCleanEnd();
}

}  // namespace
}  // namespace e2e
