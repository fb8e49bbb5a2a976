// The console's questions between real nodes that each live in a network
// namespace of their own on one bridge, found by real UDP broadcast, as a
// user meets them: an older computer's code question is open on the
// console when something else happens (a request, the link of another
// computer). The question that takes the next line is always the one shown
// last. Needs root and the ip tool; skipped cleanly otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "app/harness.h"
#include "app/netns_node_linux.h"
#include "app/settings/texts.h"
#include "base/format.h"
#include "i18n/i18n.h"

namespace app::testing {
namespace {

using namespace std::chrono_literals;

// A pipe that feeds a node's console.
struct TypedInput {
  TypedInput() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~TypedInput() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), ssize_t(text.size()));
  }
  int fds[2] = {-1, -1};
};

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A console node of a group of its own (and a code of its own) on the LAN.
std::unique_ptr<TestNode> lanNode(const std::string& ns, std::string name, std::string id, char group, std::string code,
                                  int input = -1) {
  return NodeInNamespace(ns, std::move(name), std::move(id), [&](settings::Options& o) {
    (void)o.Config->Update([&](config::Config& c) {
      c.group_id = std::string(16, group);
      c.group_key = std::string(64, group);
      c.pair_code = code;
    });
    o.ListenHost = "";
    o.ListenPort = 24850;
    o.DiscoveryPort = 24851;
    o.Timing.discover_every = 300ms;
    o.Stdin = input;
  });
}

// Gum started first: Porch, started next, asks for Gum's code by itself.
// Then Zed, started last, turns to Porch: it asks for approval, or links by
// Porch's code while Porch asks for Zed's. Whatever comes of it, Gum's
// question comes back below the lines it brought, and the next code typed
// reaches Gum.
TEST(NetnsNodes, TheOpenCodeQuestionComesBackBelowWhatAnotherComputerBrought) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
  enum class Then { kAllow, kDecline, kLinksByCode };
  struct Case {
    const char* what;
    Then then;
  };
  NetnsLan lan(3, "214.7");
  if (!lan.Setup()) GTEST_SKIP() << "could not make network namespaces on a bridge here";
  for (const Case& c : {Case{"its request allowed", Then::kAllow}, Case{"its request declined", Then::kDecline},
                        Case{"it links by this computer's code", Then::kLinksByCode}}) {
    SCOPED_TRACE(c.what);
    Output out;
    TypedInput in;
    auto gum = lanNode(lan.Ns(0), "Gum", "0000000000000001", 'g', "5678");
    ASSERT_TRUE(gum && gum->node) << (gum ? gum->error : "no node");
    auto porch = lanNode(lan.Ns(1), "Porch", "0000000000000002", 'p', "1234", in.fds[0]);
    ASSERT_TRUE(porch && porch->node) << (porch ? porch->error : "no node");
    const std::string gum_question =
        "❓ " + i18n::Tf(
                   "같은 네트워크의 '%s'(%s)에 연결하려면 그 화면에 보이는 4자리 연결 코드를 입력하세요 "
                   "(닫기: 그냥 Enter, 명령어는 그대로 쓸 수 있습니다): ",
                   "Gum", lan.Addr(0));
    ASSERT_TRUE(out.WaitFor(gum_question, 30s)) << out.Text();
    auto zed = lanNode(lan.Ns(2), "Zed", "0000000000000003", 'z', "4321");
    ASSERT_TRUE(zed && zed->node) << (zed ? zed->error : "no node");
    const std::string porch_addr = lan.Addr(1) + ":24850";

    // What Zed does, and the line after which Gum's question must stand.
    std::string after;
    switch (c.then) {
      case Then::kAllow:
      case Then::kDecline: {
        ASSERT_TRUE(InNamespace(lan.Ns(2), [&] {
          EXPECT_TRUE(zed->node->Pair().SendRequest({}, "addr:" + porch_addr, porch_addr, "Porch"));
        }));
        std::string check;
        ASSERT_TRUE(Eventually(
            [&] {
              auto reqs = zed->node->Pair().OutRequests();
              if (reqs.size() == 1) check = reqs[0].check;
              return !check.empty();
            },
            30s));
        const std::string asks =
            "❓ " +
            i18n::Tf("'%s'(%s, %s)이(가) 연결을 요청했습니다. 확인 번호 %s — 허용하려면 '예', 거절하려면 Enter: ",
                     "Zed", settings::OsKorean("linux"), lan.Addr(2), check);
        ASSERT_TRUE(out.WaitFor(asks, 30s)) << out.Text();
        if (c.then == Then::kAllow) {
          in.Type("yes");
          ASSERT_TRUE(Linked(*porch, *zed));
          after = i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "Zed");
        } else {
          in.Type("");
          after = i18n::Tf("'%s'의 연결 요청을 거절했습니다.", "Zed");
        }
        break;
      }
      case Then::kLinksByCode: {
        // Porch's user asks for Zed's code; meanwhile Zed's user types
        // Porch's code there, and Zed's question closes without a word.
        ASSERT_TRUE(Eventually([&] { return porch->node->Dial().Seen().Find(zed->node->ID()).has_value(); }, 30s));
        in.Type("connect " + lan.Addr(2));
        ASSERT_TRUE(out.WaitFor(
            "❓ " + i18n::Tf("'%s' 화면에 보이는 4자리 연결 코드를 입력하세요 (건너뛰기: 그냥 Enter): ", "Zed"), 30s))
            << out.Text();
        ASSERT_TRUE(InNamespace(lan.Ns(2), [&] {
          zed->node->Dial().Seen().Remember(netx::Found{porch->node->ID(), "Porch", porch_addr, "2.0.1", proto::Version,
                                                        "linux", std::string(16, 'p'), porch->node->Started()});
          EXPECT_TRUE(zed->node->Pair().ConnectWithCode({}, "1234", porch->node->ID()));
        }));
        ASSERT_TRUE(Linked(*porch, *zed));
        after = i18n::Tf("✔ '%s'와(과) 연결되었습니다.", "Zed");
        break;
      }
    }
    ASSERT_TRUE(out.WaitFor(after, 30s)) << out.Text();
    ASSERT_TRUE(Eventually([&] { return occurrences(out.Text(), gum_question) == 2; }, 30s)) << out.Text();
    {
      const std::string text = out.Text();
      EXPECT_GT(text.rfind(gum_question), text.find(after)) << text;
    }
    // The question on the screen takes the code: Gum links.
    in.Type("5678");
    ASSERT_TRUE(Linked(*porch, *gum));
    EXPECT_EQ(porch->node->Terminal().Pending(), 0u);
    zed->Stop();
    porch->Stop();
    gum->Stop();
  }
}

}  // namespace
}  // namespace app::testing
