// The dialling side: what one discovery sweep starts, the code question on
// the console, the typed-address join, and the short error texts.
#include "netx/dial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/harness.h"
#include "app/link/link_messages.h"
#include "i18n/numbers.h"
#include "netx/netx_errors.h"
#include "netx/server_handshake.h"
#include "netx/socket.h"
#include "netx/tls_config.h"

namespace app::testing {
namespace {

TEST(ShortErr, TimeoutsAndRefusalsExplained) {
  const std::string timeout(i18n::T("응답 시간 초과 (그 PC가 꺼져 있거나 방화벽이 막고 있을 수 있습니다)"));
  const std::string refused(i18n::T("연결이 거부되었습니다 (그 PC에서 KestrelPass가 실행 중인지 확인하세요)"));
  EXPECT_EQ(settings::ShortErr(netx::ErrorOf(netx::kErrTimeout)), timeout);
  EXPECT_EQ(settings::ShortErr(base::Error::FromSyscall("connect", ECONNREFUSED)), refused);
  EXPECT_EQ(settings::ShortErr(base::Error::FromSyscall("connect", ETIMEDOUT)), timeout);
  EXPECT_EQ(settings::ShortErr(base::Error("bad\x1b[31m thing")), "bad[31m thing");
  // A refusal word this build does not know is shown as the peer's refusal,
  // whatever the words of its sentence in the language of the run ("The other
  // PC refused the connection: ..." in English).
  const base::Error unknown = netx::ErrorForWord("go-away");
  EXPECT_TRUE(unknown.Is(netx::kErrRefused));
  EXPECT_EQ(settings::ShortErr(unknown), unknown.Text());
  EXPECT_NE(settings::ShortErr(unknown), refused);
  EXPECT_NE(std::string(i18n::Lang("en").T("상대 PC가 연결을 거부했습니다: %s")).find("refused"), std::string::npos);
  // Only the identity counts: text that merely reads like one is itself.
  EXPECT_EQ(settings::ShortErr(base::Error("peer said: connection refused, timed out")),
            "peer said: connection refused, timed out");
}

TEST(ShortErr, NothingListeningOverLoopbackIsARefusal) {
  // A port that was just free: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  netx::Auth auth;
  auth.mode = "group";
  auto dialed = netx::Dial({}, "127.0.0.1:" + std::to_string(ntohs(sa.sin_port)), auth, proto::Intro{}, FastNet());
  ASSERT_FALSE(dialed);
  EXPECT_TRUE(dialed.error().Is(netx::kErrConnRefused)) << dialed.error().Text();
  EXPECT_EQ(settings::ShortErr(dialed.error()),
            i18n::T("연결이 거부되었습니다 (그 PC에서 KestrelPass가 실행 중인지 확인하세요)"));
}

TEST(Discovered, SameGroupDialledOnceAndOnlyWithAutoConnect) {
  Lines lines;
  TestNode a("a", "a000000000000000"), b("b", "b000000000000000"), c("c", "c000000000000000");
  ASSERT_TRUE(a.node && b.node && c.node);
  // Two sweeps that both see b while the first dial may still be running.
  a.node->Dial().Discovered({FoundOf(b)});
  a.node->Dial().Discovered({FoundOf(b)});
  ASSERT_TRUE(Linked(a, b));
  ASSERT_TRUE(DialsSettled(a));
  Barrier(a, b);
  EXPECT_EQ(lines.Count(i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "a")), 1);
  EXPECT_TRUE(a.node->Dial().Seen().Find(b.node->ID()));

  // Automatic connection off: the loops leave c alone, a typed join does not.
  (void)a.cfg->Update([](config::Config& cf) { cf.auto_connect = false; });
  a.node->Dial().Discovered({FoundOf(c)});
  a.Dial(c);
  ASSERT_TRUE(DialsSettled(a));
  EXPECT_FALSE(a.node->Links().Has(c.node->ID()));
  a.node->Pair().ConnectAddr({}, c.Addr());
  ASSERT_TRUE(Linked(a, c));

  // Own id, empty ids and another protocol are skipped.
  netx::Found self = FoundOf(a), other = FoundOf(b);
  other.id = "d000000000000000";
  other.proto = 4;
  a.node->Dial().Discovered({self, other, netx::Found{}});
  EXPECT_FALSE(a.node->Dial().Seen().Find(a.node->ID()));
  EXPECT_TRUE(a.node->Dial().Seen().Find("d000000000000000"));
}

TEST(Discovered, ConsoleHintForANewerPeerOfAnotherGroupOnce) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  TestNode b("b", "b000000000000000");  // started after a
  ASSERT_TRUE(a.node && b.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Discovered({FoundOf(b)});
  a.node->Dial().Discovered({FoundOf(b)});
  const std::string hint =
      i18n::Tf("💡 같은 네트워크에서 '%s'을(를) 찾았습니다. '%s'에 이 PC의 연결 코드 [%s]를 입력하면 연결됩니다.", "b",
               "b", "1234");
  ASSERT_TRUE(lines.WaitFor(hint));
  ASSERT_TRUE(DialsSettled(a));
  EXPECT_EQ(lines.Count(hint), 1);
  EXPECT_TRUE(b.node->Links().Count() == 0);
}

// A sweep that heard a computer just before it quit: that run has said
// goodbye, so nothing is dialled and nothing is said beyond its farewell.
// A new run of it is dialled as usual (here it is gone, so the dial fails).
TEST(Discovered, TheLastAnswerOfARunThatQuitIsNotDialled) {
  auto b = std::make_unique<TestNode>("b", "b000000000000000");  // started before a
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node && b->node);
  a.Dial(*b);
  ASSERT_TRUE(Linked(a, *b));
  Lines lines;
  // Its answer names a group it joined since: a console dials it all the
  // same, as a saved peer, and says so when that fails.
  netx::Found last = FoundOf(*b);
  last.group = "9999999999999999";
  b.reset();
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("'%s': %s", "b", i18n::T(link::kByeQuit))));
  ASSERT_TRUE(Eventually([&] { return !a.node->Links().Has("b000000000000000"); }));
  a.node->Dial().Discovered({last});
  ASSERT_TRUE(DialsSettled(a));
  EXPECT_EQ(a.node->Dial().AddressesOnHold(), 0u);
  for (const auto& line : lines.All()) EXPECT_EQ(line.find("✖"), std::string::npos) << line;

  last.started += 1;
  a.node->Dial().Discovered({last});
  ASSERT_TRUE(DialsSettled(a));
  EXPECT_EQ(a.node->Dial().AddressesOnHold(), 1u);
}

// A console on a pipe that the test types into.
class ConsoleInput {
 public:
  ConsoleInput() { EXPECT_EQ(::pipe(fds_), 0); }
  ~ConsoleInput() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    ::close(fds_[0]);
  }
  int ReadEnd() const { return fds_[0]; }
  void Type(const std::string& line) {
    ASSERT_EQ(::write(fds_[1], (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST(AskCode, ConsoleSkipWrongCodeAndRightCode) {
  Lines lines;
  ConsoleInput input;
  TestNode b("b", "b000000000000000");  // started before a: a dials it and asks for its code
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Stdin = input.ReadEnd(); });
  ASSERT_TRUE(a.node && b.node) << a.error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Discovered({FoundOf(b)});
  // Enter skips: the host stays asked, and the loops leave it alone.
  ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
  input.Type("");
  ASSERT_TRUE(lines.WaitFor(
      i18n::Tf("'%s' 연결을 건너뛰었습니다. 나중에 연결하려면 '연결 %s'를 입력하세요.", "b", "127.0.0.1")));
  a.node->Dial().Discovered({FoundOf(b)});
  ASSERT_TRUE(DialsSettled(a));
  EXPECT_EQ(a.node->Terminal().Pending(), 0u);
  // A typed join asks again; a wrong code asks once more; the right one links.
  a.node->Pair().ConnectAddr({}, b.Addr());
  ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
  input.Type("9999");
  ASSERT_TRUE(lines.WaitFor(std::string(i18n::T("✖ 연결 코드가 올바르지 않습니다."))));
  ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
  input.Type("56 78");
  ASSERT_TRUE(Linked(a, b));
  EXPECT_EQ(a.node->Settings().Group(), "bbbbbbbbbbbbbbbb");
}

// A code question that discovery brought up, not the user, says whose code it
// wants and how to close it, and the commands typed meanwhile stay commands:
// none reaches the other computer as a wrong code.
TEST(AskCode, UnaskedQuestionLeavesCommandsAlone) {
  Lines lines;
  ConsoleInput input;
  TestNode b("b", "b000000000000000");  // started before a: a dials it and asks for its code
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Stdin = input.ReadEnd(); });
  ASSERT_TRUE(a.node && b.node) << a.error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Discovered({FoundOf(b)});
  const std::string question =
      "❓ " + i18n::Tf(
                 "같은 네트워크의 '%s'(%s)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 "
                 "(닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): ",
                 "b", "127.0.0.1");
  ASSERT_TRUE(lines.WaitFor(question));
  const std::string unknown(i18n::T("알 수 없는 명령어입니다. '도움말'을 입력해 보세요."));
  for (const char* command : {"help", "status", "code", "bogus"}) input.Type(command);
  ASSERT_TRUE(lines.WaitFor(unknown));
  EXPECT_EQ(a.node->Terminal().Pending(), 1u);
  EXPECT_FALSE(b.node->Pair().Blocked("127.0.0.1"));
  EXPECT_FALSE(lines.Has(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "a")));

  // Digits that are no code are asked again; Enter closes the question.
  input.Type("12");
  ASSERT_TRUE(lines.WaitFor(std::string(i18n::T("코드는 4자리 숫자입니다"))));
  ASSERT_TRUE(Eventually([&] { return lines.Count(question) == 2; }));
  input.Type("");
  ASSERT_TRUE(lines.WaitFor(
      i18n::Tf("'%s' 연결을 건너뛰었습니다. 나중에 연결하려면 '연결 %s'를 입력하세요.", "b", "127.0.0.1")));
  EXPECT_EQ(a.node->Terminal().Pending(), 0u);
  EXPECT_FALSE(b.node->Pair().Blocked("127.0.0.1"));
}

// A typed `connect` to a computer that needs a code asks for that code itself,
// before a question discovery brought up earlier for another computer: the
// digits typed next answer the question on screen, and the other computer
// counts no wrong code. The earlier question comes back afterwards, below
// the lines that announce the new link.
TEST(AskCode, TypedConnectAsksForItsOwnCodeFirst) {
  Lines lines;
  ConsoleInput input;
  TestNode b("b", "b000000000000000");  // started before a: a dials it and asks for its code
  TestNode c("c", "c000000000000000", [](settings::Options& o) { o.ListenHost = "127.0.0.2"; });
  TestNode a("a", "a000000000000000", [&](settings::Options& o) { o.Stdin = input.ReadEnd(); });
  ASSERT_TRUE(a.node && b.node && c.node) << a.error << c.error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  OwnGroup(c, "cccccccccccccccc", "9012");
  a.node->Dial().Discovered({FoundOf(b)});
  const std::string unasked =
      "❓ " + i18n::Tf(
                 "같은 네트워크의 '%s'(%s)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 "
                 "(닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): ",
                 "b", "127.0.0.1");
  ASSERT_TRUE(lines.WaitFor(unasked));

  const std::string c_addr = "127.0.0.2:" + std::to_string(c.node->Port());
  input.Type("connect " + c_addr);
  const std::string own =
      "❓ " + i18n::Tf("'%s' 화면에 보이는 4자리 연결 코드를 입력하세요 (건너뛰기: 그냥 Enter): ", "127.0.0.2");
  ASSERT_TRUE(lines.WaitFor(own));
  EXPECT_EQ(a.node->Terminal().Pending(), 2u);
  input.Type("9012");
  ASSERT_TRUE(Linked(a, c));
  EXPECT_EQ(a.node->Settings().Group(), "cccccccccccccccc");
  // b's question is shown again, still waiting for b's code.
  ASSERT_TRUE(Eventually([&] { return lines.Count(unasked) == 2; }));
  {
    const std::vector<std::string> all = lines.All();
    const auto connected = std::find(all.begin(), all.end(), i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "c"));
    ASSERT_NE(connected, all.end());
    EXPECT_LT(connected - all.begin(), std::find(all.rbegin(), all.rend(), unasked).base() - all.begin());
  }
  EXPECT_EQ(a.node->Terminal().Pending(), 1u);
  EXPECT_FALSE(lines.Has(i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "a")));
  EXPECT_FALSE(b.node->Pair().Blocked("127.0.0.1"));
  input.Type("5678");
  ASSERT_TRUE(Linked(a, b));
}

// Wrong codes typed slowly: the other computer's refusal ends when the oldest
// of the last three wrong codes is a minute old, and the line says how many
// seconds that is; the question comes back then. The computer being guessed
// at says the same seconds. The fifth wrong code makes the other computer
// replace its code, and the user hears so at once, in one line that ends
// with what to do next: type the new code once asked again.
TEST(AskCode, RefusalLinesSayWhenCodesAreTakenAgainAndWhenTheCodeChanged) {
  Lines lines;
  ConsoleInput input;
  base::FakeClock clock;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.Stdin = input.ReadEnd();
    o.Clock = &clock;
  });
  ASSERT_TRUE(a.node && b.node) << a.error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  const std::string wrong(i18n::T("✖ 연결 코드가 올바르지 않습니다."));
  auto refused = [](int seconds) {
    return i18n::Tf(
        "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
        "묻겠습니다.",
        "127.0.0.1", i18n::Seconds(seconds));
  };
  const std::string renewed = i18n::Tf(
      "✖ 연결 코드가 올바르지 않습니다. '%s'에 잘못된 연결 코드가 %d번 입력되어 그 컴퓨터가 연결 코드를 새로 "
      "만들었고, %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 물으면 그 화면에 보이는 새 코드를 "
      "입력하세요.",
      "127.0.0.1", 5, i18n::Seconds(28));
  // What b, being guessed at, says of the block.
  auto blocked = [](int seconds) {
    return i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", "a", i18n::Seconds(seconds));
  };
  a.node->Pair().ConnectAddr({}, b.Addr());

  // Each step: the fake time that passes first, the code typed, the line it
  // ends with here, and the seconds of b's block (0: none).
  struct Step {
    std::chrono::seconds wait;
    const char* code;
    std::string line;
    int block;
  };
  const Step steps[] = {
      {0s, "1111", wrong, 0},        {30s, "2222", wrong, 0},
      {28s, "3333", refused(2), 2},   // the first wrong code turns a minute old in 2 s
      {2s, "4444", refused(30), 30},  // the second one, in 30 s
      {30s, "5555", renewed, 28},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.code);
    clock.Advance(st.wait);
    ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
    const int before = lines.Count(st.line);
    input.Type(st.code);
    ASSERT_TRUE(Eventually([&] { return lines.Count(st.line) == before + 1; }));
    if (st.block > 0) {
      EXPECT_TRUE(lines.WaitFor(blocked(st.block)));
    }
    // While refused, the question waits for the refusal to end.
    if (st.line != wrong) {
      EXPECT_EQ(a.node->Terminal().Pending(), 0u);
    }
  }
  // The fifth wrong code: b made a new code, and the user was told so in
  // the one line, with no refusal line after it.
  EXPECT_NE(b.node->Settings().Code(), "5678");
  EXPECT_EQ(lines.Count(refused(28)), 0);
  EXPECT_EQ(lines.Count(renewed), 1);
  clock.Advance(28s);
  ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
  input.Type(b.node->Settings().Code());
  ASSERT_TRUE(Linked(a, b));
}

// The third wrong code makes the other computer close every connection from
// here without a word for a minute. The user typing the codes is told so, the
// address is not dialled meanwhile, and the question comes back afterwards.
TEST(AskCode, ThirdWrongCodeSaysTheOtherRefusesAndAsksAgainAfterAMinute) {
  Lines lines;
  ConsoleInput input;
  base::FakeClock clock;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.Stdin = input.ReadEnd();
    o.Clock = &clock;
  });
  ASSERT_TRUE(a.node && b.node) << a.error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  const std::string wrong(i18n::T("✖ 연결 코드가 올바르지 않습니다."));
  // The three codes come at one moment of the fake clock: the other
  // computer refuses codes for the whole window, and the line says so.
  const std::string refused = i18n::Tf(
      "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
      "묻겠습니다.",
      "127.0.0.1", i18n::Seconds(60));
  a.node->Pair().ConnectAddr({}, b.Addr());
  int typed = 0;
  for (const char* code : {"1111", "2222"}) {
    ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
    input.Type(code);
    ++typed;
    ASSERT_TRUE(Eventually([&] { return lines.Count(wrong) == typed; }));
  }
  ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
  input.Type("3333");
  ASSERT_TRUE(lines.WaitFor(refused));
  EXPECT_TRUE(lines.Has(i18n::Tf("   '%s'의 연결을 %s 동안 차단합니다.", "a", i18n::Seconds(60))));
  EXPECT_EQ(lines.Count(wrong), 2);
  EXPECT_EQ(a.node->Terminal().Pending(), 0u);

  // A dial of that address now would only meet the silent close: none is
  // made, and a typed one repeats why.
  // Lines keep their order, so a failed dial would show before the second
  // refusal line.
  a.node->Dial().ConnectTo({}, b.Addr(), "b", true);
  a.node->Dial().Join({}, b.Addr());
  ASSERT_TRUE(Eventually([&] { return lines.Count(refused) == 2; }));
  const std::string failed = i18n::Tf("✖ %s에 연결할 수 없습니다: %s", b.Addr(), "");
  for (const std::string& line : lines.All()) EXPECT_FALSE(line.starts_with(failed)) << line;
  EXPECT_EQ(a.node->Terminal().Pending(), 0u);

  // A code typed meanwhile is answered with the seconds that are left, not
  // taken for an unknown command.
  clock.Advance(std::chrono::seconds(20));
  const std::string left = i18n::Tf(
      "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
      "묻겠습니다.",
      "127.0.0.1", i18n::Seconds(40));
  input.Type("5678");
  ASSERT_TRUE(lines.WaitFor(left));
  EXPECT_FALSE(lines.Has(std::string(i18n::T("알 수 없는 명령어입니다. '도움말'을 입력해 보세요."))));
  EXPECT_EQ(a.node->Terminal().Pending(), 0u);

  // A minute after the third code the other computer takes codes again, and
  // so the question comes back; the right code links.
  clock.Advance(std::chrono::seconds(40));
  ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
  input.Type("5678");
  ASSERT_TRUE(Linked(a, b));
  EXPECT_EQ(lines.Count(refused), 2);
  EXPECT_EQ(lines.Count(left), 1);
  // No longer refused: a code nobody asks for is no command.
  input.Type("1234");
  EXPECT_TRUE(lines.WaitFor(std::string(i18n::T("알 수 없는 명령어입니다. '도움말'을 입력해 보세요."))));
}

// Wrong codes typed half a minute apart are never refused, and the fifth
// makes the other computer replace its code: that line says the code was
// wrong as well, and is the only line for that code.
TEST(AskCode, TheCodeRenewedLineIsTheOnlyLineForItsCode) {
  Lines lines;
  ConsoleInput input;
  base::FakeClock clock;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.Stdin = input.ReadEnd();
    o.Clock = &clock;
  });
  ASSERT_TRUE(a.node && b.node) << a.error;
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  const std::string wrong(i18n::T("✖ 연결 코드가 올바르지 않습니다."));
  const std::string renewed = i18n::Tf(
      "✖ 연결 코드가 올바르지 않습니다. '%s'에 잘못된 연결 코드가 %d번 입력되어 그 컴퓨터가 연결 코드를 새로 "
      "만들었습니다. 그 화면에 보이는 새 코드를 입력하세요.",
      "127.0.0.1", 5);
  const std::string question =
      "❓ " + i18n::Tf("'%s' 화면에 보이는 4자리 연결 코드를 입력하세요 (건너뛰기: 그냥 Enter): ", "127.0.0.1");
  const std::string counted = i18n::Tf("⚠ '%s'에서 올바르지 않은 연결 코드를 입력했습니다.", "a");
  a.node->Pair().ConnectAddr({}, b.Addr());
  int typed = 0;
  for (const char* code : {"1111", "2222", "3333", "4444", "5555"}) {
    SCOPED_TRACE(code);
    // The question is open again: the console takes the next code. (Its
    // line may be printed just after, so the lines are not counted here.)
    ASSERT_TRUE(Eventually([&] { return a.node->Terminal().Pending() == 1; }));
    input.Type(code);
    ++typed;
    // The half minute passes only once both computers have judged the code
    // at the time it came: the other computer's line follows its count, and
    // this one's answer line follows its own note of the answer.
    ASSERT_TRUE(Eventually([&] { return lines.Count(counted) == typed; }));
    ASSERT_TRUE(Eventually([&] { return lines.Count(wrong) + lines.Count(renewed) == typed; }));
    clock.Advance(31s);
  }
  EXPECT_EQ(lines.Count(renewed), 1);
  EXPECT_EQ(lines.Count(wrong), 4);
  // Right after the renewal line comes the question again.
  std::vector<std::string> all;
  ASSERT_TRUE(Eventually([&] {
    all = lines.All();
    const auto at = std::find(all.begin(), all.end(), renewed);
    return at != all.end() && at + 1 != all.end();
  }));
  EXPECT_EQ(*(std::find(all.begin(), all.end(), renewed) + 1), question);
  input.Type(b.node->Settings().Code());
  ASSERT_TRUE(Linked(a, b));
}

// The same in window mode: the prompt stays open and says why, no code is
// sent meanwhile, and after the minute the prompt takes codes again.
TEST(AskCode, WindowPromptSaysTheOtherRefusesCodesForAMinute) {
  base::FakeClock clock;
  TestNode b("b", "b000000000000000", [&](settings::Options& o) { o.Clock = &clock; });
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.GUI = true;
    o.Clock = &clock;
  });
  ASSERT_TRUE(a.node && b.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  a.node->Pair().ConnectAddr({}, b.Addr());
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().Prompt().has_value(); }));
  const std::string wrong(i18n::T("코드가 맞지 않습니다. 다시 확인해 주세요"));
  const std::string refused = i18n::Tf(
      "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
      "묻겠습니다.",
      "b", i18n::Seconds(60));
  auto error = [&] { return a.node->Pair().Prompt().value_or(pairing::CodePrompt{}).Error; };
  int typed = 0;
  for (const char* code : {"1111", "2222", "3333"}) {
    ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, code, false));
    // The answer to this code: the prompt counts each code it answers.
    ++typed;
    ASSERT_TRUE(Eventually([&] { return a.node->Pair().Prompt().value_or(pairing::CodePrompt{}).Tries == typed; }));
    EXPECT_EQ(error(), std::string(code) == "3333" ? refused : wrong);
  }
  auto again = a.node->Pair().SubmitPrompt({}, "5678", false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), refused);
  clock.Advance(std::chrono::seconds(60));
  ASSERT_TRUE(Eventually([&] { return error().empty(); }));
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "5678", false));
  ASSERT_TRUE(Linked(a, b));
}

TEST(Join, FailedPassFallsBackToTheOrdinaryDial) {
  TestNode b("b", "b000000000000000");
  ASSERT_TRUE(b.node);
  // b serves no pass: the pass dial fails, and the group dial links.
  TestNode a("a", "a000000000000000", [&](settings::Options& o) {
    o.Join = b.Addr();
    o.JoinPass = "not-a-pass";
  });
  ASSERT_TRUE(a.node);
  ASSERT_TRUE(Linked(a, b));
  EXPECT_TRUE(a.node->Dial().JoinPassTried());
}

TEST(AskCode, NoConsoleInputSaysSo) {
  Lines lines;
  TestNode b("b", "b000000000000000");
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node && b.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Pair().ConnectAddr({}, b.Addr());
  EXPECT_TRUE(lines.WaitFor(i18n::Tf("✖ '%s'의 연결 코드가 필요합니다.", "127.0.0.1")));
}

TEST(AskCode, WindowModeOpensThePrompt) {
  TestNode b("b", "b000000000000000");
  TestNode a("a", "a000000000000000", [](settings::Options& o) { o.GUI = true; });
  ASSERT_TRUE(a.node && b.node);
  OwnGroup(b, "bbbbbbbbbbbbbbbb", "5678");
  a.node->Dial().Seen().Remember(FoundOf(b));
  a.node->Pair().ConnectAddr({}, b.Addr());
  ASSERT_TRUE(Eventually([&] { return a.node->Pair().Prompt().has_value(); }));
  EXPECT_EQ(*a.node->Pair().Prompt(), (pairing::CodePrompt{b.Addr(), "b", "", false, "", "", 0}));
  ASSERT_TRUE(a.node->Pair().SubmitPrompt({}, "5678", false));
  ASSERT_TRUE(Linked(a, b));
  EXPECT_FALSE(a.node->Pair().Prompt());
}

}  // namespace
}  // namespace app::testing

namespace app::testing {
namespace {

TEST(ConnectTo, TypedDialMeetingARunningOneSaysSo) {
  Lines lines;
  TestNode a("a", "a000000000000000");
  ASSERT_TRUE(a.node);
  // A listener that takes the connection and never answers keeps the first,
  // automatic dial waiting in its handshake.
  auto silent = netx::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(silent);
  const std::string addr = "127.0.0.1:" + std::to_string(silent->Port());
  std::stop_source stop;
  std::thread automatic([&] { a.node->Dial().ConnectTo(stop.get_token(), addr, "", false); });
  auto held = silent->Accept(stop.get_token(), std::chrono::seconds(15));
  ASSERT_TRUE(held);

  a.node->Dial().ConnectTo(stop.get_token(), addr, "", true);
  EXPECT_TRUE(lines.Has(i18n::Tf("⚠ '%s'에 이미 연결하는 중입니다. 잠시 뒤 다시 시도하세요.", addr)));
  stop.request_stop();
  automatic.join();
}

// Typing the address of a computer that is linked already says so and
// leaves the link as it is.
TEST(Join, AnAddressAlreadyLinkedSaysSo) {
  Lines lines;
  TestNode a("a", "a000000000000000"), b("laptop", "b000000000000000");
  ASSERT_TRUE(a.node && b.node);
  a.Dial(b);
  ASSERT_TRUE(Linked(a, b));
  auto kept = a.LinkTo(b);
  std::stop_source stop;
  a.node->Dial().Join(stop.get_token(), b.Addr());
  EXPECT_TRUE(lines.Has(i18n::Tf("✔ '%s'와(과) 이미 연결되어 있습니다.", "laptop")));
  // Join returns after its dial; the old link still carries messages.
  Barrier(a, b);
  EXPECT_EQ(a.LinkTo(b), kept);
  EXPECT_FALSE(kept->IsDone());
}

// A dial whose hello is out when the run ends: the computer it reached may
// answer and enter the link a moment later. It hears why the link ends, as
// the other linked computers do, not a lost link that it would dial again.
// The answer here comes once the run has said its farewell to C.
TEST(SavedPeers, AComputerThatAnswersAsTheRunEndsHearsItsFarewell) {
  Lines lines;
  // The farewell's wait is a hang guard: the answer comes when this test sends it.
  TestNode b("PC-B", kIdB, [](settings::Options& o) { o.Timing.bye_flush = 60s; });
  TestNode c("PC-C", "cccccccccccccccc");
  ASSERT_TRUE(b.node && c.node);
  b.Dial(c);
  ASSERT_TRUE(Linked(b, c));

  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto tls = netx::NewServerTLSConfig();
  ASSERT_TRUE(tls);
  netx::Keys keys;
  keys.group = kGroup;
  keys.group_key = kGroupKey;
  b.node->Dial().DialPeer(kIdA, "PC-A", "127.0.0.1:" + std::to_string(listener->Port()));
  auto sock = listener->Accept({}, 15s);
  ASSERT_TRUE(sock);
  netx::Accepted acc = netx::ServerHandshake(std::move(*sock), *tls, keys, FastNet());
  ASSERT_TRUE(acc.ok()) << acc.error->Text();

  std::jthread stopping([&] { b.Stop(); });
  ASSERT_TRUE(lines.WaitFor(i18n::Tf("'%s': %s", "PC-B", i18n::T(link::kByeQuit))))
      << ::testing::PrintToString(lines.All());
  proto::Intro welcome;
  welcome.id = kIdA;
  welcome.name = "PC-A";
  welcome.os = "linux";
  welcome.port = 24850;
  welcome.group = kGroup;
  ASSERT_TRUE(acc.conn->SendWelcome(welcome, acc.mode, keys));
  acc.conn->SetReadDeadline(std::chrono::steady_clock::now() + testing_wait::Scaled(30s));
  auto said = acc.conn->Read();
  ASSERT_TRUE(said) << said.error().Text();
  EXPECT_EQ(said->type, proto::TBye);
  EXPECT_EQ(said->data, link::kByeQuit);
  acc.conn->Close();
}

// A saved computer that does not answer is dialled by the saved-peers
// rounds for the redial window, then once every kSavedRetry (it dials back
// itself when it returns), instead of every few seconds for as long as the
// node runs. The rounds run on the node's fake clock: each step moves it to
// the next round and waits until that round's dial has ended.
TEST(SavedPeers, AComputerThatIsGoneIsDialledOnlyForTheRedialWindow) {
  auto listener = netx::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  const std::string addr = "127.0.0.1:" + std::to_string(listener->Port());
  std::atomic<int> dials{0};
  std::stop_source stop;
  std::thread taker([&] {
    while (!stop.stop_requested()) {
      auto s = listener->Accept(stop.get_token(), std::chrono::seconds(15));
      if (s) ++dials;  // closed at once: the dial fails
    }
  });
  struct StopTaker {
    std::stop_source& stop;
    std::thread& taker;
    ~StopTaker() {
      stop.request_stop();
      taker.join();
    }
  } stop_taker{stop, taker};
  {
    base::FakeClock clock;
    constexpr base::Duration kFirst = 2s, kEvery = 6s, kWindow = 30s;
    TestNode a("a", "a000000000000000", [&](settings::Options& o) {
      o.Clock = &clock;
      o.Timing.saved_first = kFirst;
      o.Timing.saved_every = kEvery;
      o.Timing.redial_for = kWindow;
    });
    ASSERT_TRUE(a.node);
    (void)a.cfg->Update([&](config::Config& c) { c.peers["9000000000000000"] = {"gone", addr}; });
    dial::Dialler& d = a.node->Dial();
    // The rounds' wait is the only sleeper on this node's clock; once it
    // sleeps again after a step, the round is over and has started its dial.
    const auto round = [&](base::Duration step) {
      ASSERT_TRUE(Eventually([&] { return clock.Sleepers() == 1; }));
      const uint64_t before = d.SavedRounds();
      clock.Advance(step);
      ASSERT_TRUE(Eventually([&] { return d.SavedRounds() == before + 1 && clock.Sleepers() == 1; }));
      ASSERT_TRUE(Eventually([&] { return d.PeerDials() == 0; }));
    };
    struct Phase {
      const char* what;
      int rounds;
      int dials_after;
    } phases[] = {
        {"the first round", 1, 1},
        // The first failure opens the window: rounds 6 s apart dial it.
        {"inside the window", 4, 5},
        // The round at the window's end dials once more and starts the wait.
        {"the window's end", 1, 6},
        {"waiting for the retry", static_cast<int>(dial::kSavedRetry / kEvery) - 1, 6},
        {"the retry", 1, 7},
    };
    bool first = true;
    for (const Phase& p : phases) {
      SCOPED_TRACE(p.what);
      for (int i = 0; i < p.rounds; ++i) {
        round(first ? kFirst : kEvery);
        first = false;
        if (::testing::Test::HasFatalFailure()) return;
      }
      EXPECT_EQ(dials.load(), p.dials_after);
    }
  }
}

}  // namespace
}  // namespace app::testing
