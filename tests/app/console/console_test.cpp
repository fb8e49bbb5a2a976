// The text console: its words, questions, commands and the golden output of
// a scripted session in Korean and English.
#include "app/console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/harness.h"
#include "app/node.h"
#include "app/settings/texts.h"
#include "fakes/fake_clipboard.h"
#include "i18n/i18n.h"
#include "netx/discovery.h"

extern char** environ;

namespace app {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

core::RemoteInfo row(std::string name) {
  core::RemoteInfo r;
  r.name = std::move(name);
  return r;
}

TEST(ConsoleWords, OnOff) {
  struct Case {
    const char* word;
    std::optional<bool> want;
  } cases[] = {
      {"on", true},    {"ON", true},       {"1", true},           {"o", true},           {"O", true},
      {"켜", true},    {"켬", true},       {"켜기", true},        {"off", false},        {"Off", false},
      {"0", false},    {"x", false},       {"X", false},          {"꺼", false},         {"끔", false},
      {"끄기", false}, {"", std::nullopt}, {"yes", std::nullopt}, {"onn", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(console::OnOff(c.word), c.want) << c.word;
  EXPECT_EQ(console::OnOffText(true), i18n::T("켜짐"));
  EXPECT_EQ(console::OnOffText(false), i18n::T("꺼짐"));
}

TEST(ConsoleWords, ResolveName) {
  const std::vector<core::RemoteInfo> three{row("MacBook"), row("macbook-air"), row("Office PC")};
  struct Case {
    const char* what;
    std::vector<core::RemoteInfo> rows;
    const char* typed;
    std::string name;
    std::string message;
  } cases[] = {
      {"equal ignoring case wins over a containing name", three, "macbook", "MacBook", ""},
      {"one containing name", three, "  office ", "Office PC", ""},
      {"several containing names", three, "MAC", "",
       i18n::Tf("'%s'이(가) 들어간 PC가 여러 대입니다: %s — 이름을 더 길게 입력하세요.", "MAC",
                "MacBook, macbook-air")},
      {"no match is placed in advance", three, "studio", "studio", ""},
      {"no name, nothing linked",
       {},
       "",
       "",
       std::string(
           i18n::T("연결된 PC가 없습니다. 연결되지 않은 PC는 '배치 <PC 이름> <방향>'으로 미리 정할 수 있습니다."))},
      {"no name, one linked", {row("only")}, "", "only", ""},
      {"no name, several linked", three, "", "",
       i18n::Tf("연결된 PC가 여러 대입니다. 이름을 함께 입력하세요: 배치 <PC 이름> <방향>   (연결된 PC: %s)",
                "MacBook, macbook-air, Office PC")},
      {"non-ASCII case", {row("Ärger"), row("Bär")}, "ärger", "Ärger", ""},
  };
  for (const auto& c : cases) {
    auto [name, message] = console::ResolveNameOf(c.rows, c.typed);
    EXPECT_EQ(name, c.name) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
  }
}

TEST(ConsoleWords, WebBaseAndJoinCommands) {
  EXPECT_EQ(settings::WebBaseOf("10.0.0.5", 80, 24850), "10.0.0.5");
  EXPECT_EQ(settings::WebBaseOf("10.0.0.5", 8080, 24850), "10.0.0.5:8080");
  EXPECT_EQ(settings::WebBaseOf("10.0.0.5", 0, 24850), "10.0.0.5:24850");
  EXPECT_EQ(settings::WebBaseOf("10.0.0.5", -1, 24850), "10.0.0.5:24850");
  EXPECT_EQ(settings::WebBaseOf("fe80::1", 80, 24850), "[fe80::1]");
  EXPECT_EQ(settings::WebBaseOf("fe80::1", 0, 24850), "[fe80::1]:24850");
  EXPECT_EQ(settings::WebBaseOf("[fe80::1]", 8080, 24850), "[fe80::1]:8080");

  struct Case {
    std::vector<std::string> served;
    std::string unix_cmd, windows_cmd;
  } cases[] = {
      {{}, "", ""},
      {{"linux"}, "curl -fo kp B && sh kp", ""},
      {{"darwin"}, "curl -fo kp B && sh kp", ""},
      {{"windows"}, "", "iex(irm B)"},
      {{"linux", "windows"}, "curl -fo kp B && sh kp", "iex(irm B)"},
  };
  for (const auto& c : cases) {
    auto cmds = settings::JoinCommandsOf(
        "B", [&](std::string_view os) { return std::find(c.served.begin(), c.served.end(), os) != c.served.end(); });
    EXPECT_EQ(cmds.unix_cmd, c.unix_cmd);
    EXPECT_EQ(cmds.windows_cmd, c.windows_cmd);
  }
}

// A pipe that feeds a node's console.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWrite();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  void Write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
  void CloseWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

TEST(Console, QuestionsTakeLinesInOrder) {
  testing::Output out;
  Pipe in;
  testing::TestNode n("n", "id-n", [&](settings::Options& o) { o.Stdin = in.fds[0]; });
  ASSERT_TRUE(n.node) << n.error;
  std::mutex mu;
  std::vector<std::string> answers;
  auto record = [&](std::string tag) {
    return [&, tag](std::string line) {
      std::lock_guard lock(mu);
      answers.push_back(tag + "=" + line);
    };
  };
  n.node->Terminal().Ask("first?", record("1"));
  n.node->Terminal().Ask("second?", record("2"));
  EXPECT_TRUE(out.WaitFor("❓ first?"));
  EXPECT_EQ(out.Text().find("❓ second?"), std::string::npos);
  in.Write("yes\n");
  EXPECT_TRUE(out.WaitFor("❓ second?"));
  // An empty line answers too; a later line is a command again.
  in.Write("\nnonsense\n");
  const std::string unknown(i18n::T("알 수 없는 명령어입니다. '도움말'을 입력해 보세요."));
  EXPECT_TRUE(out.WaitFor(unknown));
  std::lock_guard lock(mu);
  EXPECT_EQ(answers, (std::vector<std::string>{"1=yes", "2="}));
  EXPECT_EQ(n.node->Terminal().Pending(), 0u);
}

// How often `part` occurs in `text`.
size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// An older computer of another group is seen: the console asks for its code
// by itself. That computer then asks for approval instead. Its question is
// shown at once, before the code question, and takes the next line; the code
// question comes back after it while it still stands: after a refusal, or
// once the other computer withdrew its request (said in one line), but not
// once the request was allowed. A "yes" typed after the withdrawal hears
// that its question has closed.
TEST(ConsoleRequests, ARequestIsAskedAtOnceAndTheCodeQuestionComesBackIfItStands) {
  enum class Then { kAllow, kRefuse, kWithdraw, kLinkByCode, kTimeUp };
  struct Case {
    const char* what;
    Then then;
  };
  for (const Case& c :
       {Case{"allowed", Then::kAllow}, Case{"refused", Then::kRefuse}, Case{"withdrawn", Then::kWithdraw},
        Case{"linked by this computer's code", Then::kLinkByCode}, Case{"unanswered", Then::kTimeUp}}) {
    SCOPED_TRACE(c.what);
    testing::Output out;
    Pipe in;
    testing::TestNode desk("desk", "0000000000000001");
    ASSERT_TRUE(desk.node) << desk.error;
    testing::OwnGroup(desk, "dddddddddddddddd", "5678");
    testing::TestNode porch("porch", "id-porch", [&](settings::Options& o) {
      o.Stdin = in.fds[0];
      if (c.then == Then::kTimeUp) o.NetTiming.approval = 2s;
    });
    ASSERT_TRUE(porch.node) << porch.error;
    porch.node->Dial().Discovered({testing::FoundOf(desk)});
    const std::string code_question =
        "❓ " + i18n::Tf(
                   "같은 네트워크의 '%s'(%s)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 "
                   "(닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): ",
                   "desk", "127.0.0.1");
    ASSERT_TRUE(out.WaitFor(code_question));

    const std::string key = "addr:" + porch.Addr();
    ASSERT_TRUE(desk.node->Pair().SendRequest({}, key, porch.Addr(), "porch"));
    std::string check;
    ASSERT_TRUE(Eventually([&] {
      auto reqs = desk.node->Pair().OutRequests();
      if (reqs.size() == 1) check = reqs[0].check;
      return !check.empty();
    }));
    // Shown at once, while the code question is still open.
    const std::string request_question =
        "❓ " +
        i18n::Tf("'%s'(%s, %s)이(가) 연결을 요청했습니다. 확인 번호 %s — 허용하려면 '예', 거절하려면 Enter: ", "desk",
                 settings::OsKorean("linux"), "127.0.0.1", check);
    ASSERT_TRUE(out.WaitFor(request_question)) << out.Text();
    EXPECT_EQ(countOf(out.Text(), code_question), 1u);

    const std::string withdrawn = i18n::Tf("'%s'이(가) 연결 요청을 취소해 질문을 닫았습니다.", "desk");
    const std::string closed = i18n::Tf("✖ '%s'의 연결 요청은 이미 끝났습니다. 그 질문은 닫혔습니다.", "desk");
    switch (c.then) {
      case Then::kAllow:
        in.Write("yes\n");
        ASSERT_TRUE(testing::Linked(desk, porch));
        // The code of a linked computer is asked no more.
        ASSERT_TRUE(Eventually([&] { return porch.node->Terminal().Pending() == 0u; }));
        EXPECT_EQ(countOf(out.Text(), code_question), 1u);
        break;
      case Then::kRefuse:
        in.Write("\n");
        ASSERT_TRUE(Eventually([&] { return countOf(out.Text(), code_question) == 2u; }));
        ASSERT_TRUE(Eventually([&] { return desk.node->Pair().OutRequests().empty(); }));
        EXPECT_EQ(porch.node->Terminal().Pending(), 1u);
        break;
      case Then::kWithdraw: {
        desk.node->Pair().CancelRequest(key);
        ASSERT_TRUE(out.WaitFor(withdrawn));
        ASSERT_TRUE(Eventually([&] { return countOf(out.Text(), code_question) == 2u; }));
        // The line comes first, then the question that still stands.
        const std::string text = out.Text();
        EXPECT_LT(text.find(withdrawn), text.rfind(code_question));
        EXPECT_EQ(countOf(text, withdrawn), 1u);
        in.Write("yes\n");
        ASSERT_TRUE(out.WaitFor(closed));
        EXPECT_EQ(porch.node->Terminal().Pending(), 1u);
        break;
      }
      case Then::kTimeUp: {
        // Nobody answers: the question closes with the request, saying so.
        const std::string time_up = i18n::Tf("'%s'의 연결 요청은 답할 시간이 지나 질문을 닫았습니다.", "desk");
        ASSERT_TRUE(out.WaitFor(time_up));
        ASSERT_TRUE(Eventually([&] { return countOf(out.Text(), code_question) == 2u; }));
        EXPECT_EQ(out.Text().find(withdrawn), std::string::npos);
        break;
      }
      case Then::kLinkByCode:
        // Refused, and then that computer types this one's code: the code
        // question, back after the refusal, closes with the link.
        in.Write("\n");
        ASSERT_TRUE(Eventually([&] { return countOf(out.Text(), code_question) == 2u; }));
        ASSERT_TRUE(Eventually([&] { return desk.node->Pair().OutRequests().empty(); }));
        desk.node->Dial().Seen().Remember(testing::FoundOf(porch));
        ASSERT_TRUE(desk.node->Pair().ConnectWithCode({}, "1234", porch.node->ID()));
        ASSERT_TRUE(testing::Linked(desk, porch));
        ASSERT_TRUE(Eventually([&] { return porch.node->Terminal().Pending() == 0u; }));
        break;
    }
    EXPECT_FALSE(out.Text().find(closed) != std::string::npos && c.then != Then::kWithdraw);
  }
}

TEST(Console, LineLongerThanTheLimitEndsTheConsole) {
  testing::Output out;
  Pipe in;
  testing::TestNode n("n", "id-n", [&](settings::Options& o) { o.Stdin = in.fds[0]; });
  ASSERT_TRUE(n.node) << n.error;
  std::atomic<int> answered{0};
  n.node->Terminal().Ask("q?", [&](std::string) { ++answered; });
  in.Write(std::string(console::kMaxConsoleLine + 1, 'a') + "\nhelp\n");
  // The console's end leaves only a debug line, which tests never see: the
  // reader is given time to handle the next line if it wrongly went on.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(answered.load(), 0);
  EXPECT_EQ(out.Text().find(i18n::T("  상태")), std::string::npos);
}

TEST(Console, PlacingCommandOnLinkedPeers) {
  testing::Output out;
  Pipe in;
  testing::TestNode b("beta", "id-b");
  testing::TestNode a("alpha", "id-a", [&](settings::Options& o) { o.Stdin = in.fds[0]; });
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, b));

  // Only a direction: the one linked computer, which is told.
  in.Write("SIDE left\n");
  const std::string placed =
      i18n::Tf("'%s'을(를) %s에 배치했습니다. '%s'에도 알렸습니다.", "beta", geom::Place{geom::Left}.Beside(), "beta");
  EXPECT_TRUE(out.WaitFor(placed)) << out.Text();
  EXPECT_EQ(a.Layout("beta"), "left");
  EXPECT_TRUE(Eventually([&] { return b.Layout("alpha") == "right"; }));
  bool user_set = false;
  a.cfg->Read([&](const config::Config& c) { user_set = c.layout_set.count("beta") && c.layout_set.at("beta"); });
  EXPECT_TRUE(user_set);

  // A name that is not linked is stored for the next link.
  in.Write("배치 gamma 위\n");
  EXPECT_TRUE(out.WaitFor(i18n::Tf("'%s'은(는) 지금 연결되어 있지 않지만, 다음 연결부터 %s에 배치됩니다.", "gamma",
                                   geom::Place{geom::Top}.Beside())));
  EXPECT_EQ(a.Layout("gamma"), "top");

  // Usage lines.
  in.Write("clip\n");
  EXPECT_TRUE(
      out.WaitFor(std::string(i18n::T("사용법: 클립보드 켬 / 클립보드 끔   (복사한 글자를 다른 PC와 공유하기)"))));
  in.Write("side sideways\n");
  EXPECT_TRUE(out.WaitFor(std::string(i18n::T("방향은 왼쪽, 오른쪽, 위, 아래 중 하나로 입력하세요.   예) 배치 왼쪽"))));
}

// ---- Golden output: a scripted session in a child process whose language
// is chosen by KESTRELPASS_LANG (the language is fixed once per process).

constexpr const char* kChildVar = "KP_CONSOLE_GOLDEN_CHILD";
constexpr const char* kBegin = "----8<----\n";

const char* kScript =
    "help\n"
    "code\n"
    "clip\n"
    "clip on\n"
    "join\n"
    "side\n"
    "side left\n"
    "배치 가나 위\n"
    "side nowhere\n"
    "bogus\n"
    "home\n"
    "status\n"
    "quit\n";

// A code question nobody asked for: a computer of another group that started
// earlier is found on the network. The commands typed while it waits stay
// commands; digits that are no code are asked again; Enter closes it.
const char* kPromptScript =
    "code\n"
    "bogus\n"
    "12\n"
    "\n"
    "quit\n";

TEST(ConsoleGoldenChild, Run) {
  const char* variant = std::getenv(kChildVar);
  if (variant == nullptr) GTEST_SKIP() << "runs as a child of ConsoleGolden";
  const bool prompt = std::string_view(variant) == "prompt";
  std::string text;
  {
    testing::Output out;
    Pipe in;
    std::atomic<bool> quit{false};
    std::unique_ptr<testing::TestNode> older;
    if (prompt) {
      older = std::make_unique<testing::TestNode>("older", "0000000000000001");
      ASSERT_TRUE(older->node) << older->error;
      testing::OwnGroup(*older, "oooooooooooooooo", "5678");
    }
    testing::TestNode n("desk", "id-desk", [&](settings::Options& o) {
      o.Stdin = in.fds[0];
      o.Quit = [&] { quit.store(true); };
      testing::Fake(o).monitors = [] {
        return geom::Desktop{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 1280, 1024}};
      };
    });
    ASSERT_TRUE(n.node) << n.error;
    if (prompt) {
      n.node->Dial().Discovered({testing::FoundOf(*older)});
      ASSERT_TRUE(Eventually([&] { return n.node->Terminal().Pending() == 1; }));
      ASSERT_TRUE(out.WaitFor("❓"));
    }
    in.Write(prompt ? kPromptScript : kScript);
    in.CloseWrite();
    ASSERT_TRUE(Eventually([&] { return quit.load(); }));
    text = out.Text();
  }
  // This computer's address, which differs from computer to computer, is
  // <ip> in the banners' address lines only: the older computer's address
  // in the question (127.0.0.1) stays, also where this computer's main
  // address is 127.0.0.1 (a network namespace with only loopback).
  const std::string ip = netx::PrimaryIPv4();
  for (const std::string_view label : {"  이 PC 주소          : ", "  This PC's address  : "}) {
    for (size_t at = 0; !ip.empty() && (at = text.find(label, at)) != std::string::npos;) {
      at += label.size();
      const size_t end = std::min(text.find('\n', at), text.size());
      const size_t found = text.substr(at, end - at).find(ip);
      if (found != std::string::npos) text.replace(at + found, ip.size(), "<ip>");
    }
  }
  if (prompt) {
    // The older computer's own notice about this one's dial comes at a time
    // of its own: it is not part of this console's session.
    std::string kept;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string_view line(text.data() + at, end - at);
      if (!line.starts_with("💡")) kept.append(line);
      at = end;
    }
    text = std::move(kept);
  }
  std::cout << kBegin << text << std::flush;
}

std::string runChild(const std::string& lang, const std::string& variant = "1") {
  std::vector<std::string> vars{"KESTRELPASS_LANG=" + lang, std::string(kChildVar) + "=" + variant};
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
    if (const char* v = std::getenv(keep)) vars.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=ConsoleGoldenChild.Run";
  std::vector<char*> argv{self.data(), filter.data(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fds[0]);
  if (rc != 0) return "spawn failed";
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed:\n" + out;
  const size_t at = out.find(kBegin);
  if (at == std::string::npos) return "no output:\n" + out;
  out = out.substr(at + std::string(kBegin).size());
  // gtest's own lines follow the session.
  if (size_t end = out.find("[       OK ]"); end != std::string::npos) out.resize(end);
  return out;
}

// The banner each session starts with: the computer's name and its
// monitors, the rest fixed.
std::string Banner(std::string_view form, std::string_view name, std::string_view monitors) {
  std::string out(form);
  out.replace(out.find("NAME"), 4, name);
  out.replace(out.find("MONITORS"), 8, monitors);
  return out;
}

std::string KoBanner(std::string_view name, std::string_view monitors) {
  return Banner(R"gold(==============================================================
  KestrelPass 2.0.1
==============================================================
  이 PC 이름          : NAME
  이 PC 주소          : <ip>
  모니터              : MONITORS
  연결 코드           : 1234
  마우스 커서 복귀    : Ctrl + F12   (이 PC 주 모니터 가운데로)
--------------------------------------------------------------
  명령어: 상태, 설정, 배치, 연결, 코드, 클립보드, 복귀, 도움말, 종료
--------------------------------------------------------------
다른 PC의 연결을 기다리는 중입니다.
)gold",
                name, monitors);
}

std::string EnBanner(std::string_view name, std::string_view monitors) {
  return Banner(R"gold(==============================================================
  KestrelPass 2.0.1
==============================================================
  This PC's name     : NAME
  This PC's address  : <ip>
  Monitors           : MONITORS
  Connection code    : 1234
  Cursor return      : Ctrl + F12   (to the centre of this PC's main monitor)
--------------------------------------------------------------
  Commands: status, settings, side, connect, code, clip, home, help, quit
--------------------------------------------------------------
Waiting for other PCs to connect.
)gold",
                name, monitors);
}

// The sessions of kScript, with the address of this computer as <ip>.
const std::string kGoldenKo =
    KoBanner("desk", "2대 (1920×1080, 1280×1024)") + R"gold(  상태                     : 연결된 PC와 지연 시간 보기
  설정                     : 설정 화면(체크박스) 열기
  배치 <방향>              : 다른 PC의 위치 바꾸기 (왼쪽·오른쪽·위·아래)   예) 배치 왼쪽
  배치 <이름> <방향>       : 연결된 PC가 여러 대일 때 (이름은 일부만 써도 됨)   예) 배치 macbook 왼쪽
  연결 <IP 주소>           : 자동으로 못 찾은 PC에 직접 연결
  클립보드 켬 / 끔         : 복사한 글자를 다른 PC와 공유하기
  코드                     : 연결 코드 다시 보기
  복귀                     : 커서를 이 PC로 되돌리기
  종료                     : 프로그램 끝내기
연결 코드: 1234
사용법: 클립보드 켬 / 클립보드 끔   (복사한 글자를 다른 PC와 공유하기)
이 PC에서는 클립보드 공유를 쓸 수 없습니다.
사용법: 연결 <IP 주소>   예) 연결 192.168.0.10
사용법: 배치 <방향>  또는  배치 <PC 이름> <방향>   방향은 왼쪽·오른쪽·위·아래 중 하나   예) 배치 왼쪽
연결된 PC가 없습니다. 연결되지 않은 PC는 '배치 <PC 이름> <방향>'으로 미리 정할 수 있습니다.
'가나'은(는) 지금 연결되어 있지 않지만, 다음 연결부터 이 PC의 위쪽에 배치됩니다.
방향은 왼쪽, 오른쪽, 위, 아래 중 하나로 입력하세요.   예) 배치 왼쪽
알 수 없는 명령어입니다. '도움말'을 입력해 보세요.
커서가 이미 이 PC에 있습니다.
지금 제어 중인 PC: 이 PC
이 PC 모니터: 2대 (1920×1080, 1280×1024)
  이 PC의 모니터 배치 (Linux 디스플레이 설정 기준, * = 주 모니터)
  +-------------------+-------------+
  |                   |             |
  |                   |  1280x1024  |
  |    *1920x1080     |             |
  |                   |             |
  |                   +-------------+
  +-------------------+
이 PC 입력 감지: 아직 감지된 입력 없음 (마우스를 움직인 뒤 다시 '상태'를 입력해 보세요)
연결된 PC가 없습니다. 다른 PC에서 연결 명령어를 입력하거나, 여기에 '연결 <IP 주소>'를 입력하세요.
)gold";

const std::string kGoldenEn =
    EnBanner("desk", "2 (1920×1080, 1280×1024)") + R"gold(  status                   : connected PCs and their delays
  settings                 : open the settings (checkboxes)
  side <direction>         : move the other PC (left, right, top, bottom)   e.g. side left
  side <name> <direction>  : when several PCs are connected (part of the name is enough)   e.g. side macbook left
  connect <IP address>     : connect directly to a PC that was not found
  clip on / clip off       : share copied text with other PCs
  code                     : show the connection code again
  home                     : bring the cursor back to this PC
  quit                     : end the program
Connection code: 1234
Usage: clip on / clip off   (share copied text with other PCs)
Clipboard sharing is not available on this PC.
Usage: connect <IP address>   e.g. connect 192.168.0.10
Usage: side <direction>  or  side <PC name> <direction>   direction is left, right, top or bottom   e.g. side left
No PC is connected. A PC that is not connected can be placed in advance with 'side <PC name> <direction>'.
'가나' is not connected right now, but from the next connection it will be placed above this PC.
Enter the direction as left, right, top or bottom.   e.g. side left
Unknown command. Try 'help'.
The pointer is already on this PC.
PC under control now: this PC
This PC's monitors: 2 (1920×1080, 1280×1024)
  Monitor layout of this PC (as in the Linux display settings, * = main monitor)
  +-------------------+-------------+
  |                   |             |
  |                   |  1280x1024  |
  |    *1920x1080     |             |
  |                   |             |
  |                   +-------------+
  +-------------------+
Input on this PC: nothing seen yet (move the mouse, then enter 'status' again)
No PC is connected. Enter the connect command on another PC, or enter 'connect <IP address>' here.
)gold";

TEST(ConsoleGolden, KoreanAndEnglish) {
  EXPECT_EQ(runChild("ko"), kGoldenKo);
  EXPECT_EQ(runChild("en"), kGoldenEn);
}

// The sessions of kPromptScript: the older computer's banner, then this
// one's, then the question and the lines typed while it waits.
const std::string kPromptGoldenKo =
    KoBanner("older", "1대 (1920×1080)") + KoBanner("desk", "2대 (1920×1080, 1280×1024)") +
    R"gold(❓ 같은 네트워크의 'older'(127.0.0.1)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 (닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): 
연결 코드: 1234
알 수 없는 명령어입니다. '도움말'을 입력해 보세요.
코드는 4자리 숫자입니다
❓ 같은 네트워크의 'older'(127.0.0.1)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 (닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): 
'older' 연결을 건너뛰었습니다. 나중에 연결하려면 '연결 127.0.0.1'를 입력하세요.
)gold";

const std::string kPromptGoldenEn =
    EnBanner("older", "1 (1920×1080)") + EnBanner("desk", "2 (1920×1080, 1280×1024)") +
    R"gold(❓ To connect to 'older' (127.0.0.1) on this network, enter the 4-digit connection code shown on its screen (close: just Enter; commands still work): 
Connection code: 1234
Unknown command. Try 'help'.
The code is 4 digits
❓ To connect to 'older' (127.0.0.1) on this network, enter the 4-digit connection code shown on its screen (close: just Enter; commands still work): 
Skipped connecting to 'older'. To connect later, type 'connect 127.0.0.1'.
)gold";

TEST(ConsoleGolden, UnaskedCodeQuestion) {
  EXPECT_EQ(runChild("ko", "prompt"), kPromptGoldenKo);
  EXPECT_EQ(runChild("en", "prompt"), kPromptGoldenEn);
}

TEST(ConsoleStatus, RowsSortedByNameWithPlaceScreenControlAndDelay) {
  testing::Output out;
  testing::TestNode z("zeta", "id-z");
  testing::TestNode b("beta", "id-b", [](settings::Options& o) {
    testing::Fake(o).monitors = [] { return geom::Desktop{geom::Rect{0, 0, 2560, 1440}}; };
  });
  testing::TestNode a("alpha", "id-a");
  ASSERT_TRUE(a.node && b.node && z.node);
  // Zeta's place is chosen before the link, so zeta takes it when they link
  // (a place chosen while the peer's first view of the sides is on its way
  // is a race of its own, not the rows').
  EXPECT_FALSE(a.node->SetPlace("zeta", geom::Place{geom::Right, geom::AlignEnd}));
  a.Dial(z);
  a.Dial(b);
  ASSERT_TRUE(testing::Linked(a, z));
  ASSERT_TRUE(testing::Linked(a, b));
  ASSERT_TRUE(Eventually([&] { return a.LinkTo(b)->RTT() > 0 && a.LinkTo(z)->RTT() > 0; }));
  a.node->Ctrl().OnMouseMove(100, 100);
  a.node->Health().NoteRestarts(2);
  a.node->Status().PrintStatus();
  // Each row up to its delay, which varies.
  auto rowStart = [](const std::string& name, const std::string& place, const std::string& screen) {
    const std::string full =
        i18n::Tf("  - %s: %s, 화면 %s, %s, 왕복 지연 %s", name, place, screen, i18n::T("제어 가능"), "\x01");
    return full.substr(0, full.find('\x01'));
  };
  // Printing runs on its own thread: wait for the last row's line end.
  ASSERT_TRUE(Eventually([&] {
    const std::string t = out.Text();
    const size_t at = t.find("  - zeta: ");
    return at != std::string::npos && t.find('\n', at) != std::string::npos;
  })) << out.Text();
  const std::string text = out.Text();
  const size_t at_b =
      text.find(rowStart("beta", std::string(i18n::T("위치 아직 정하지 않음(처음 계속 미는 쪽으로 자동 결정)")),
                         i18n::Tf("%d대 (%s)", 1, "2560×1440")));
  const size_t at_z = text.find(
      rowStart("zeta", geom::Place{geom::Right, geom::AlignEnd}.Beside(), i18n::Tf("%d대 (%s)", 1, "1920×1080")));
  ASSERT_NE(at_b, std::string::npos) << text;
  ASSERT_NE(at_z, std::string::npos) << text;
  EXPECT_LT(at_b, at_z);
  // A measured delay: "<n>.<d> ms" at the end of each row.
  for (size_t at : {at_b, at_z}) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_TRUE(line.ends_with(" ms")) << line;
    EXPECT_EQ(line.find(i18n::T("측정 중")), std::string::npos) << line;
  }
  EXPECT_NE(text.find(i18n::Tf("지금 제어 중인 PC: %s", i18n::T("이 PC"))), std::string::npos);
  const std::string input =
      i18n::Tf("이 PC 입력 감지: %s — 마지막 감지 %.0f초 전", i18n::Tf("정상 (멈춰서 %d번 다시 시작함)", 2), 12345.0);
  EXPECT_NE(text.find(input.substr(0, input.find("12345"))), std::string::npos) << text;
}

TEST(ConsoleStatus, RefusedRemoteInputIsShownOnlyWhenRefused) {
  const std::string refused = std::string(i18n::T(
      "원격 입력: 허락하지 않음 (다른 PC의 입력을 받을 수 없습니다. 다시 시도하려면 KestrelPass를 다시 실행하세요)"));
  struct Case {
    const char* name;
    std::function<bool()> source;
    bool shown;
  } cases[] = {
      {"not bound", nullptr, false},
      {"allowed", [] { return false; }, false},
      {"refused", [] { return true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Output out;
    testing::TestNode a("alpha", "id-a", [&](settings::Options& o) { testing::Fake(o).injection_refused = c.source; });
    ASSERT_TRUE(a.node);
    a.node->Status().PrintStatus();
    // The status ends with the line about linked computers; printing runs
    // on its own thread, so that line tells that the rest came before it.
    const std::string last = std::string(
        i18n::T("연결된 PC가 없습니다. 다른 PC에서 연결 명령어를 입력하거나, 여기에 '연결 <IP 주소>'를 입력하세요."));
    ASSERT_TRUE(Eventually([&] { return out.Text().find(last) != std::string::npos; })) << out.Text();
    const std::string text = out.Text();
    size_t times = 0;
    for (size_t at = text.find(refused); at != std::string::npos; at = text.find(refused, at + 1)) ++times;
    EXPECT_EQ(times, c.shown ? 1u : 0u) << text;
  }
}

TEST(ConsoleBanner, JoinBlockOnlyWhenProgramFilesCanBeServed) {
  struct Case {
    std::vector<std::string> files;
    bool unix_cmd, windows_cmd;
  } cases[] = {
      {{}, false, false},
      {{"KestrelPass.exe"}, false, true},
      {{"KestrelPass-linux-x64.gz"}, true, false},
      {{"KestrelPass-mac.zip", "KestrelPass.exe"}, true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir files;
    for (const auto& f : c.files) std::ofstream(files.Path() / f) << "x";
    testing::Output out;
    testing::TestNode n("n", "id-n", [&](settings::Options& o) { o.FilesDir = files.Path().string(); });
    ASSERT_TRUE(n.node) << n.error;
    const std::string text = out.Text();
    const std::string base = netx::PrimaryIPv4() + ":" + std::to_string(n.node->Port());
    EXPECT_EQ(text.find(i18n::Tf("      Mac·Linux (터미널)      %s\n", "curl -fo kp " + base + " && sh kp")) !=
                  std::string::npos,
              c.unix_cmd)
        << text;
    EXPECT_EQ(text.find("      Windows  (PowerShell)   iex(irm " + base + ")\n") != std::string::npos, c.windows_cmd)
        << text;
    EXPECT_EQ(text.find(i18n::T("  ▶ 다른 컴퓨터를 연결하려면, 그 컴퓨터에서 아래 한 줄을 입력하세요\n")) !=
                  std::string::npos,
              c.unix_cmd || c.windows_cmd);
  }
}

// A one-time run has no code of its own: neither the banner nor the code
// command shows an empty "Connection code :".
TEST(ConsoleBanner, OneTimeRunShowsNoEmptyCode) {
  for (const bool one_time : {false, true}) {
    testing::Output out;
    Pipe in;
    testing::TestNode n("n", "id-n", [&](settings::Options& o) {
      o.OneTime = one_time;
      o.Stdin = in.fds[0];
    });
    ASSERT_TRUE(n.node) << n.error;
    in.Write("code\n");
    const std::string none(
        i18n::T("한 번만 실행하는 동안에는 이 PC의 연결 코드가 없습니다. 다른 PC의 연결 코드를 입력해 연결하세요."));
    ASSERT_TRUE(out.WaitFor(one_time ? none : i18n::Tf("연결 코드: %s", "1234"))) << out.Text();
    const std::string text = out.Text();
    EXPECT_EQ(text.find(i18n::Tf("  연결 코드           : %s\n", "1234")) != std::string::npos, !one_time) << text;
    EXPECT_EQ(text.find(i18n::Tf("  연결 코드           : %s\n", "")), std::string::npos) << text;
    EXPECT_EQ(text.find(i18n::Tf("연결 코드: %s", "") + "\n"), std::string::npos) << text;
  }
}

TEST(Console, SettingsOpensTheSettingsForm) {
  testing::Output out;
  Pipe in;
  std::mutex mu;
  std::vector<std::string> opened;
  testing::TestNode n("n", "id-n", [&](settings::Options& o) {
    o.Stdin = in.fds[0];
    testing::Fake(o).open_url = [&](const std::string& url) {
      std::lock_guard lock(mu);
      opened.push_back(url);
    };
  });
  ASSERT_TRUE(n.node) << n.error;
  const std::string form = "http://127.0.0.1:" + std::to_string(n.node->Port()) + "/settings";
  in.Write("settings\n");
  EXPECT_TRUE(out.WaitFor(i18n::Tf("설정 화면을 엽니다: %s (브라우저가 안 열리면 이 주소를 직접 입력하세요)", form)));
  std::lock_guard lock(mu);
  EXPECT_EQ(opened, std::vector<std::string>{form});
}

TEST(Console, ClipboardSharingWords) {
  testing::Output out;
  Pipe in;
  testing::TestNode n("n", "id-n", [&](settings::Options& o) {
    o.Stdin = in.fds[0];
    testing::Fake(o).clipboard = std::make_shared<fakes::FakeClipboard>();
  });
  ASSERT_TRUE(n.node) << n.error;
  in.Write("클립보드 끄기\n");
  EXPECT_TRUE(out.WaitFor(i18n::Tf("복사한 글자를 다른 PC와 공유하기: %s", console::OnOffText(false))));
  EXPECT_FALSE(n.node->Clip().ShareOn());
  bool stored = true;
  n.cfg->Read([&](const config::Config& c) { stored = config::On(c.clip_share); });
  EXPECT_FALSE(stored);
  in.Write("CLIP ON\n");
  EXPECT_TRUE(out.WaitFor(i18n::Tf("복사한 글자를 다른 PC와 공유하기: %s", console::OnOffText(true))));
  EXPECT_TRUE(n.node->Clip().ShareOn());
}

}  // namespace
}  // namespace app
