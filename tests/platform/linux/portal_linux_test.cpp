#include "platform/linux/portal_linux.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/linux/fake_portal_linux.h"
#include "platform/wayland/wayland_linux.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_bus::Entries;
using testing_bus::FakePortal;
using testing_bus::FakeValue;
using When = FakePortal::When;

// CreateSession's arguments with the handle tokens in its options.
PortalArgs CreateArgs(std::string session_token) {
  return [session_token](sd_bus_message* m, const std::string& token) {
    return sd_bus_message_append(m, "sa{sv}", "", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                                 session_token.c_str());
  };
}

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Ok());
    ASSERT_TRUE(fake_.Ok());
  }

  testing_bus::PrivateBus bus_{testing_bus::Kind::kSession};
  FakePortal fake_{bus_.Address()};
};

TEST_F(PortalTest, RequestFollowsTheResponseInEveryOrder) {
  struct Case {
    const char* name;
    When when;
    bool other_path;
    uint32_t code;
    std::optional<std::string> error;  // none: success
  };
  const std::string refused(i18n::T("허락하지 않았습니다"));
  const std::string failed(i18n::T("포털 요청이 실패했습니다"));
  const std::vector<Case> cases = {
      {"after the reply", When::kAfter, false, 0, std::nullopt},
      {"before the reply", When::kBefore, false, 0, std::nullopt},
      {"on the returned path", When::kAfter, true, 0, std::nullopt},
      {"on the returned path, before the reply", When::kBefore, true, 0, std::nullopt},
      {"refused", When::kAfter, false, 1, refused},
      {"other code", When::kAfter, false, 2, failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal::Answer a;
    a.when = c.when;
    a.other_path = c.other_path;
    a.code = c.code;
    a.results = {{"extra", FakeValue{uint32_t{7}}}};
    fake_.SetAnswer("CreateSession", a);
    auto portal = Portal::Open();
    ASSERT_TRUE(portal.has_value()) << portal.error().Text();
    auto got = (*portal)->Request(30s, kInputCapture, "CreateSession", CreateArgs((*portal)->Token()));
    if (!c.error) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      ASSERT_TRUE(got->contains("session_handle"));
      EXPECT_EQ(got->at("session_handle").Text().value_or(""), fake_.Session());
      EXPECT_EQ(got->at("extra").U32(), 7u);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), *c.error);
      EXPECT_EQ(PortalDenied(got.error()), c.code == 1);
    }
  }
}

TEST_F(PortalTest, FailedCallReturnsItsError) {
  FakePortal::Answer a;
  a.fail = true;
  fake_.SetAnswer("CreateSession", a);
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  auto got = (*portal)->Request(30s, kInputCapture, "CreateSession", CreateArgs("s"));
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("CreateSession failed"), std::string::npos) << got.error().Text();
}

TEST_F(PortalTest, LateResponseIsDroppedAndTheNextRequestWorks) {
  FakePortal::Answer held;
  held.when = When::kHold;
  fake_.SetAnswer("CreateSession", held);
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  auto got = (*portal)->Request(200ms, kInputCapture, "CreateSession", CreateArgs("a"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), i18n::T("포털 응답이 없습니다"));
  // The late answer arrives now and must neither block the connection nor
  // be taken for the next request's answer.
  fake_.ReleaseHeld();
  FakePortal::Answer refused;
  refused.code = 1;
  fake_.SetAnswer("CreateSession", refused);
  got = (*portal)->Request(30s, kInputCapture, "CreateSession", CreateArgs("b"));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kErrPortalDenied));
}

TEST_F(PortalTest, ResponsesFromAnotherClientAreIgnored) {
  FakePortal::Answer held;
  held.when = When::kHold;
  held.code = 1;
  fake_.SetAnswer("CreateSession", held);
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  const std::string token_prefix = "kestrelpass" + std::to_string(getpid()) + "_";
  auto pending = std::async(std::launch::async,
                            [&] { return (*portal)->Request(30s, kInputCapture, "CreateSession", CreateArgs("s")); });
  ASSERT_TRUE(fake_.WaitCount("CreateSession", 1));
  testing_bus::Impostor impostor(bus_.Address());
  ASSERT_TRUE(impostor.Ok());
  // The first token of the connection went to the request.
  impostor.EmitResponse("/org/freedesktop/portal/desktop/request/" + (*portal)->Sender() + "/" + token_prefix + "1", 0,
                        {{"session_handle", FakeValue{std::string("/forged")}}});
  fake_.ReleaseHeld();
  auto got = pending.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Is(kErrPortalDenied));
}

TEST_F(PortalTest, TokensAndSender) {
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  const std::string prefix = "kestrelpass" + std::to_string(getpid()) + "_";
  EXPECT_EQ((*portal)->Token(), prefix + "1");
  EXPECT_EQ((*portal)->Token(), prefix + "2");
  const std::string& sender = (*portal)->Sender();
  ASSERT_FALSE(sender.empty());
  EXPECT_NE(sender[0], ':');
  EXPECT_EQ(sender.find('.'), std::string::npos);
  EXPECT_NE(sender.find('_'), std::string::npos);
}

TEST_F(PortalTest, OtherSignalsReachTheHandler) {
  std::promise<std::vector<dbus::Signal>> two;
  std::vector<dbus::Signal> seen;
  auto portal = Portal::Open([&](const dbus::Signal& s) {
    seen.push_back(s);
    if (seen.size() == 2) two.set_value(seen);
  });
  ASSERT_TRUE(portal.has_value());
  // A Response with one value only is not a request's answer.
  fake_.Emit("/org/freedesktop/portal/desktop/request/x/y", "org.freedesktop.portal.Request", "Response",
             [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 0); });
  fake_.EmitActivated("/session/a", 9, 10.5, 20.0);
  auto fut = two.get_future();
  ASSERT_EQ(fut.wait_for(30s), std::future_status::ready);
  const auto got = fut.get();
  EXPECT_EQ(got[0].Name(), "org.freedesktop.portal.Request.Response");
  ASSERT_EQ(got[0].body.size(), 1u);
  EXPECT_EQ(got[1].Name(), "org.freedesktop.portal.InputCapture.Activated");
  ASSERT_EQ(got[1].body.size(), 2u);
  EXPECT_EQ(got[1].body[0].Text(), "/session/a");
  ASSERT_NE(got[1].body[1].At("activation_id"), nullptr);
  EXPECT_EQ(got[1].body[1].At("activation_id")->U32(), 9u);
  const dbus::Value* pos = got[1].body[1].At("cursor_position");
  ASSERT_NE(pos, nullptr);
  ASSERT_EQ(pos->items.size(), 2u);
  EXPECT_EQ(pos->items[0].F64(), 10.5);
  EXPECT_EQ(got[1].sender, fake_.Unique());
}

TEST_F(PortalTest, AHandlerMayCloseItsOwnPortal) {
  std::promise<void> closed;
  std::atomic<Portal*> self{nullptr};
  auto portal = Portal::Open([&](const dbus::Signal&) {
    Portal* p = self.exchange(nullptr);
    if (p == nullptr) return;
    // Waits for the bus task only: the routing task is this one.
    p->Close();
    closed.set_value();
  });
  ASSERT_TRUE(portal.has_value());
  self = portal->get();
  fake_.EmitActivated("/session/a", 1, 0, 0);
  ASSERT_EQ(closed.get_future().wait_for(30s), std::future_status::ready);
  auto got = (*portal)->Request(30s, kInputCapture, "CreateSession", CreateArgs("s"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), i18n::T("포털 응답이 없습니다"));
  // Dropping it here, off the routing task, joins that task.
  portal->reset();
}

TEST_F(PortalTest, Versions) {
  fake_.SetVersion("org.freedesktop.portal.InputCapture", 1);
  fake_.SetVersion("org.freedesktop.portal.RemoteDesktop", 2);
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  EXPECT_EQ((*portal)->Version(kInputCapture), 1u);
  EXPECT_EQ((*portal)->Version(kRemoteDesktop), 2u);
  EXPECT_EQ((*portal)->Version("org.freedesktop.portal.Nothing"), 0u);
}

TEST_F(PortalTest, ConnectEisHandsOverAUnixStreamSocket) {
  auto portal = Portal::Open();
  ASSERT_TRUE(portal.has_value());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  fake_.QueueEis(pair[1]);
  auto fd = (*portal)->ConnectEis(kInputCapture, "/org/freedesktop/portal/desktop/session/a/b");
  ASSERT_TRUE(fd.has_value()) << fd.error().Text();
  // The descriptor is the other end of our pair.
  ASSERT_EQ(write(pair[0], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(fd->Get(), &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(pair[0]);
  EXPECT_TRUE(fake_.ArgsOf("ConnectToEIS").at(0).starts_with("/org/freedesktop/portal/desktop/session/a/b|"));

  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  fake_.QueueEis(pipe_fds[1]);
  fd = (*portal)->ConnectEis(kInputCapture, "/s");
  ASSERT_FALSE(fd.has_value());
  EXPECT_EQ(fd.error().Text(), i18n::T("EIS 연결이 유닉스 소켓이 아닙니다"));

  fd = (*portal)->ConnectEis(kInputCapture, "/s");  // nothing queued: the call fails
  EXPECT_FALSE(fd.has_value());
}

TEST(PortalDeniedTest, RecognisesRefusalsAndWrappedOnes) {
  struct Case {
    const char* name;
    std::optional<base::Error> err;
    bool want;
  };
  const std::vector<Case> cases = {
      {"none", std::nullopt, false},
      {"refusal", ErrPortalDenied(), true},
      {"wrapped", base::Errorf("step: %w", ErrPortalDenied()), true},
      {"by text", base::Error("x " + std::string(i18n::T("허락하지 않았습니다"))), true},
      {"other", base::Error("other"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PortalDenied(c.err), c.want);
  }
}

TEST(WlLogTest, WritesOnlyWhenTheSwitchIsExactlyOne) {
  struct Case {
    const char* value;  // null: unset
    bool writes;
  };
  for (const Case& c : {Case{"1", true}, Case{"true", false}, Case{"2", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    testing_env::ScopedEnv env("KESTRELPASS_WL_DEBUG", c.value);
    ::testing::internal::CaptureStderr();
    WlLog("신호 %s %v", "Activated", 3);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.writes ? "[wayland] 신호 Activated 3\n" : "");
  }
}

}  // namespace
}  // namespace platform
