#include "app/progs/scripts.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/progs/stub_http.h"
#include "fakes/files.h"

namespace app {
namespace {

namespace fs = std::filesystem;

using testing_files::TempDir;

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

progs::ScriptInput Input(std::string lang, bool install, std::string pass) {
  progs::ScriptInput in;
  in.lang = i18n::Lang(std::move(lang));
  in.name = "office";
  in.server = "10.0.0.5:24850";
  in.web = "http://10.0.0.5";
  in.pass = std::move(pass);
  in.install = install;
  return in;
}

TEST(ScriptText, EscapesForEachShell) {
  struct {
    const char* in;
    const char* sh;
    const char* ps;
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {R"(a\b)", R"(a\\b)", R"(a\b)"},
      {R"(say "hi")", R"(say \"hi\")", R"(say "hi")"},
      {"$HOME and $(id)", R"(\$HOME and \$(id))", "$HOME and $(id)"},
      {"`id`", R"(\`id\`)", "`id`"},
      {"l'ordinateur", "l'ordinateur", "l''ordinateur"},
      {"\xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x98q\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B",
       "\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      // Double quotes (U+201C) are not string ends for PowerShell's single quotes.
      {"\xE2\x80\x9C", "\xE2\x80\x9C", "\xE2\x80\x9C"},
      {"한글 …", "한글 …", "한글 …"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progs::ShText(c.in), c.sh) << c.in;
    EXPECT_EQ(progs::PsText(c.in), c.ps) << c.in;
  }
}

TEST(ScriptText, CommentsEveryLine) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"one", "# one\n"},
      {"one\ntwo\n\n", "# one\n# two\n"},
      {"one\n\ntwo", "# one\n# \n# two\n"},
      {"", "# \n"},
      // PowerShell ends a line at a carriage return too.
      {"one\rtwo\r\nthree", "# one\n# two\n# three\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(progs::ScriptComment(c.in), c.want) << c.in;
}

TEST(ScriptText, HostPortBracketsIPv6) {
  EXPECT_EQ(progs::HostPort("10.0.0.5", 24850), "10.0.0.5:24850");
  EXPECT_EQ(progs::HostPort("fe80::1", 24850), "[fe80::1]:24850");
  EXPECT_EQ(progs::HostPort("[fe80::1]", 24850), "[fe80::1]:24850");
}

TEST(Scripts, ShGolden) {
  const std::string want = R"SH(#!/bin/sh
# KestrelPass - Mac·Linux 일회성 연결 스크립트 (office에서 자동 생성)
# 프로그램을 설치하지 않고 임시 폴더에서 한 번만 실행합니다. 끝내면 받은 파일을 지웁니다.
# (계속 쓰려면 KestrelPass 창의 [설정 → 프로그램 설치]를 누르세요.)
# 받아 온 스크립트 파일(kp)은 바로 지웁니다.
case "$0" in kp|*/kp) rm -f "$0" ;; esac
SERVER="10.0.0.5:24850"
WEB="http://10.0.0.5"
case "$(uname -s)" in
Darwin)
  T=mac
  D="${TMPDIR:-/tmp}/KestrelPass-once"
  ;;
Linux)
  case "$(uname -m)" in
  x86_64|amd64) T=linux-x64 ;;
  aarch64|arm64) T=linux-arm64 ;;
  *)
    printf '%s\n' "이 컴퓨터($(uname -m))용 KestrelPass는 없습니다."
    exit 1
    ;;
  esac
  D="${XDG_CACHE_HOME:-$HOME/.cache}/KestrelPass-once"
  ;;
*)
  printf '%s\n' "이 운영체제($(uname -s))용 KestrelPass는 없습니다."
  exit 1
  ;;
esac
if ! (: </dev/tty) 2>/dev/null; then
  printf '%s\n' "터미널이 없어 KestrelPass를 실행할 수 없습니다. 터미널 창을 열고 그 안에서 명령어를 다시 입력하세요."
  exit 1
fi
rm -rf "$D"
mkdir -p "$D"
cd "$D" || exit 1
printf '%s\n' "KestrelPass 받는 중…"
if ! curl -fsS -o KestrelPass "$WEB/f/$T"; then
  rm -f KestrelPass
  printf '%s\n' "받지 못했습니다. office의 KestrelPass가 켜져 있는지 확인하세요."
  exit 1
fi
chmod +x KestrelPass
trap 'cd /; rm -rf "$D"' EXIT
trap 'exit 1' HUP INT TERM
printf '%s\n' "연결한 뒤 설치합니다."
# 창 화면이 열리지 않고 끝나면(예상하지 못한 오류) 글자 화면으로 다시 실행합니다.
if ! ./KestrelPass "-install" "-pass" "0a1b2c" "join" "$SERVER" </dev/tty; then
  printf '%s\n' "창을 열지 못해 글자 화면으로 실행합니다."
  ./KestrelPass "-console" "-install" "-pass" "0a1b2c" "join" "$SERVER" </dev/tty
fi
)SH";
  EXPECT_EQ(progs::MacScript(Input("ko", true, "0a1b2c")), want);
}

// A system whose program this computer cannot hand out gets the reason, in
// its own branch, instead of a download that cannot succeed.
TEST(Scripts, ShNamesTheProgramsThisComputerHasNot) {
  progs::ScriptInput in = Input("ko", false, "");
  in.can_serve = [](std::string_view target) { return target == "linux-x64"; };
  const std::string script = progs::MacScript(in);
  const std::string want = R"SH(case "$(uname -s)" in
Darwin)
  printf '%s\n' "office에서는 macOS용 KestrelPass를 받을 수 없습니다. 연결된 macOS 컴퓨터가 넘겨준 프로그램이 없습니다."
  exit 1
  ;;
Linux)
  case "$(uname -m)" in
  x86_64|amd64) T=linux-x64 ;;
  aarch64|arm64)
    printf '%s\n' "office에서는 Linux (ARM64)용 KestrelPass를 받을 수 없습니다. 연결된 Linux (ARM64) 컴퓨터가 넘겨준 프로그램이 없습니다."
    exit 1
    ;;
  *)
)SH";
  EXPECT_NE(script.find(want), std::string::npos) << script;
  in.lang = i18n::Lang("en");
  EXPECT_NE(progs::MacScript(in).find("KestrelPass for macOS is not available from office: no linked macOS computer "
                                      "has handed its program over."),
            std::string::npos);
}

TEST(Scripts, PowerShellGolden) {
  const std::string want = R"PS(# KestrelPass - Windows 일회성 연결 스크립트 (office에서 자동 생성)
# 프로그램을 설치하지 않고 임시 폴더에서 한 번만 실행합니다. 끝내면 받은 파일을 지웁니다.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
$web = 'http://10.0.0.5'
$server = '10.0.0.5:24850'
$dir = Join-Path $env:TEMP 'KestrelPass-once'
Remove-Item -LiteralPath $dir -Recurse -Force -ErrorAction SilentlyContinue
New-Item -ItemType Directory -Force -Path $dir | Out-Null
Write-Host 'KestrelPass 받는 중…'
$exe = Join-Path $dir 'KestrelPass.exe'
try {
  Invoke-WebRequest -UseBasicParsing -Uri "$web/f/win" -OutFile $exe
} catch {
  Remove-Item -LiteralPath $dir -Recurse -Force -ErrorAction SilentlyContinue
  throw
}
Write-Host '연결합니다. 끝내면 받은 파일은 모두 지워집니다.'
Start-Process -FilePath $exe -ArgumentList @('-once', 'join', $server) -WorkingDirectory $dir -Wait
Start-Sleep -Seconds 1
Remove-Item -LiteralPath $dir -Recurse -Force -ErrorAction SilentlyContinue
)PS";
  EXPECT_EQ(progs::WinScript(Input("ko", false, "")), want);
}

TEST(Scripts, ArgumentsInEveryVariant) {
  struct {
    bool install;
    const char* pass;
    const char* sh;
    const char* ps;
  } cases[] = {
      {false, "", R"(./KestrelPass "-once" "join" "$SERVER")", "@('-once', 'join', $server)"},
      {false, "ab12", R"(./KestrelPass "-once" "-pass" "ab12" "join" "$SERVER")",
       "@('-once', '-pass', 'ab12', 'join', $server)"},
      {true, "", R"(./KestrelPass "-install" "join" "$SERVER")", "@('-install', 'join', $server)"},
      {true, "ab12", R"(./KestrelPass "-install" "-pass" "ab12" "join" "$SERVER")",
       "@('-install', '-pass', 'ab12', 'join', $server)"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(progs::MacScript(Input("en", c.install, c.pass)).find(c.sh), std::string::npos) << c.sh;
    EXPECT_NE(progs::WinScript(Input("en", c.install, c.pass)).find(c.ps), std::string::npos) << c.ps;
  }
}

// Writes `text` to a file and asks sh to parse it without running it.
bool ShParses(const fs::path& dir, const std::string& text) {
  const fs::path file = dir / "check.sh";
  WriteFile(file, text);
  const std::string cmd = "sh -n '" + file.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST(Scripts, ShParsesInEveryLanguageAndVariant) {
  TempDir dir;
  for (const std::string& lang : i18n::All()) {
    for (bool install : {false, true}) {
      progs::ScriptInput in = Input(lang, install, install ? "ff00" : "");
      in.name = R"(a"b$c`d\e'f)";
      EXPECT_TRUE(ShParses(dir.Path(), progs::MacScript(in))) << lang << " install=" << install;
    }
  }
}

// The result of running a script under sh with a terminal of its own, as a
// visitor pasting the command would.
struct ShRun {
  int status = -1;
  std::string output;
};

ShRun RunInTerminal(const fs::path& cwd, const fs::path& cache, const std::string& command) {
  ShRun r;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return r;
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool MachineKnown() {
  utsname u{};
  if (::uname(&u) != 0) return false;
  const std::string m = u.machine;
  return m == "x86_64" || m == "aarch64";
}

std::string Target() {
  utsname u{};
  ::uname(&u);
  return std::string(u.machine) == "aarch64" ? "linux-arm64" : "linux-x64";
}

TEST(Scripts, ShRunsTheDownloadedProgramAndCleansUp) {
  if (!MachineKnown()) GTEST_SKIP() << "the script knows no program for this machine";
  TempDir dir;
  const fs::path record = dir.Path() / "runs";
  // The stand-in program records each start. The "fails" variant ends with
  // a failure unless started with -console, as a program without a window.
  const std::string ok_program = "#!/bin/sh\necho \"$*\" >> '" + record.string() + "'\n";
  const std::string failing_program =
      "#!/bin/sh\necho \"$*\" >> '" + record.string() + "'\n[ \"$1\" = -console ] || exit 3\n";
  struct Case {
    const char* what;
    std::string answer;
    bool install;
    std::string pass;
    int status;
    std::vector<std::string> runs;  // the recorded starts, "S" standing for the server address
  } cases[] = {
      {"one-time", testing::StubHttp::Ok(ok_program), false, "", 0, {"-once join S"}},
      {"install with a pass", testing::StubHttp::Ok(ok_program), true, "c0ffee", 0, {"-install -pass c0ffee join S"}},
      {"no window: run again in the console",
       testing::StubHttp::Ok(failing_program),
       false,
       "",
       0,
       {"-once join S", "-console -once join S"}},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "", 1, {}},
      {"cut download", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + ok_program, false, "", 1, {}},
  };
  for (const auto& c : cases) {
    testing::StubHttp http;
    http.Answer("/f/" + Target(), c.answer);
    fs::remove(record);
    const fs::path cache = dir.Path() / "cache";
    const fs::path cwd = dir.Path() / "cwd";
    fs::create_directories(cwd);
    progs::ScriptInput in = Input("en", c.install, c.pass);
    in.server = "127.0.0.1:24850";
    in.web = "http://" + http.Base();
    WriteFile(cwd / "kp", progs::MacScript(in));
    const ShRun r = RunInTerminal(cwd, cache, "sh kp");
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    std::string want;
    for (std::string line : c.runs) {
      line.replace(line.find('S'), 1, in.server);
      want += line + "\n";
    }
    EXPECT_EQ(fs::exists(record) ? testing_files::ReadFile(record) : "", want) << c.what;
    EXPECT_FALSE(fs::exists(cwd / "kp")) << c.what << ": the script removes itself";
    EXPECT_FALSE(fs::exists(cache / "KestrelPass-once" / "KestrelPass")) << c.what << ": nothing is left to run";
    if (c.status == 0) {
      EXPECT_FALSE(fs::exists(cache / "KestrelPass-once")) << c.what;
    } else {
      EXPECT_NE(r.output.find("Check that KestrelPass is running on office"), std::string::npos) << c.what << "\n"
                                                                                                 << r.output;
    }
  }
}

// The same script without a terminal, as a file manager or a launcher would
// start it: no controlling terminal, standard input from /dev/null.
ShRun RunWithoutTerminal(const fs::path& cwd, const fs::path& cache, const std::string& command) {
  ShRun r;
  int out[2];
  if (::pipe(out) != 0) return r;
  const pid_t pid = ::fork();
  if (pid < 0) return r;
  if (pid == 0) {
    ::setsid();
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (::freopen("/dev/null", "r", stdin) == nullptr) ::_exit(125);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Where the program cannot run, the script says why and ends before it
// downloads anything: a system whose program this computer has not, or no
// terminal for the program's questions.
TEST(Scripts, ShSaysWhyItCannotRunBeforeDownloading) {
  if (!MachineKnown()) GTEST_SKIP() << "the script knows no program for this machine";
  TempDir dir;
  struct Case {
    const char* what;
    bool served;
    bool terminal;
    const char* says;
  } cases[] = {
      {"no program for this system", false, true, "is not available from office: no linked Linux"},
      {"no terminal", true, false, "There is no terminal to run KestrelPass in."},
  };
  for (const auto& c : cases) {
    testing::StubHttp http;
    http.Answer("/f/" + Target(), testing::StubHttp::Ok("#!/bin/sh\nexit 0\n"));
    const fs::path cache = dir.Path() / "cache";
    const fs::path cwd = dir.Path() / "cwd";
    fs::create_directories(cwd);
    progs::ScriptInput in = Input("en", false, "");
    in.web = "http://" + http.Base();
    if (!c.served) in.can_serve = [](std::string_view target) { return target != Target(); };
    WriteFile(cwd / "kp", progs::MacScript(in));
    const ShRun r = c.terminal ? RunInTerminal(cwd, cache, "sh kp") : RunWithoutTerminal(cwd, cache, "sh kp");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(r.output.find("Check that KestrelPass is running"), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(r.output.find("Could not open the window"), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_TRUE(http.Paths().empty()) << c.what << ": nothing is downloaded";
    EXPECT_FALSE(fs::exists(cache / "KestrelPass-once")) << c.what;
  }
}

TEST(Scripts, ShPrintsHostileTextLiterally) {
  if (!MachineKnown()) GTEST_SKIP() << "the script knows no program for this machine";
  TempDir dir;
  testing::StubHttp http;  // answers 404 to everything
  const fs::path cwd = dir.Path() / "cwd";
  fs::create_directories(cwd);
  progs::ScriptInput in = Input("ko", false, "");
  in.web = "http://" + http.Base();
  in.name = "pc$(touch pwned1)`touch pwned2`\"\\n$HOME";
  WriteFile(cwd / "kp", progs::MacScript(in));
  const ShRun r = RunInTerminal(cwd, dir.Path() / "cache", "sh kp");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(cwd / "pwned1"));
  EXPECT_FALSE(fs::exists(cwd / "pwned2"));
  EXPECT_NE(r.output.find(in.name + "의 KestrelPass"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace app
