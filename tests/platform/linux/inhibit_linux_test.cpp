#include "platform/linux/inhibit_linux.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/scoped_env.h"
#include "i18n/i18n.h"
#include "platform/linux/fake_bus_linux.h"

namespace {

using testing_bus::FakeService;
using testing_bus::Kind;
using testing_bus::PrivateBus;

std::string Reason() { return std::string(i18n::T("다른 컴퓨터를 쓰는 중")); }

// A private session bus and "system" bus, with the three inhibiting services
// on them unless left out.
struct Desktop {
  PrivateBus session{Kind::kSession};
  PrivateBus system{Kind::kSystem};
  std::unique_ptr<FakeService> screensaver;
  std::unique_ptr<FakeService> manager;
  std::unique_ptr<FakeService> login;

  explicit Desktop(bool with_manager = true) {
    screensaver = std::make_unique<FakeService>(session.Address(), FakeService::What::kScreenSaver);
    if (with_manager) StartManager();
    login = std::make_unique<FakeService>(system.Address(), FakeService::What::kLogin);
  }
  void StartManager() {
    manager = std::make_unique<FakeService>(session.Address(), FakeService::What::kSessionManager);
  }
  bool Ok() const {
    return session.Ok() && system.Ok() && screensaver->Ok() && login->Ok() && (!manager || manager->Ok());
  }
};

constexpr platform::InhibitTiming kLong{std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1)};

TEST(Inhibitor, RenewalsKeepOneSetAndReleaseUndoesIt) {
  Desktop d;
  ASSERT_TRUE(d.Ok());
  platform::Inhibitor inhibitor(kLong);
  for (int i = 0; i < 3; ++i) inhibitor.Inhibit(/*display=*/true);
  EXPECT_EQ(d.screensaver->Calls(), (std::vector<testing_bus::Call>{{"Inhibit", "KestrelPass|" + Reason()}}));
  EXPECT_EQ(d.manager->Calls(), (std::vector<testing_bus::Call>{{"Inhibit", "KestrelPass|0|" + Reason() + "|12"}}));
  EXPECT_EQ(d.login->Calls(),
            (std::vector<testing_bus::Call>{{"Inhibit", "sleep:idle|KestrelPass|" + Reason() + "|block"}}));
  ASSERT_EQ(d.login->InhibitPipes().size(), 1u);
  EXPECT_FALSE(d.login->Released(0));
  EXPECT_TRUE(inhibitor.Active());

  inhibitor.Release();
  EXPECT_FALSE(inhibitor.Active());
  EXPECT_TRUE(d.login->WaitReleased(0));
  EXPECT_EQ(d.manager->Calls().back(), (testing_bus::Call{"Uninhibit", "1"}));
  EXPECT_EQ(d.screensaver->Calls().back(), (testing_bus::Call{"UnInhibit", "1"}));
}

TEST(Inhibitor, EndsByItselfAfterTheLastRequestAndTakesAgainLater) {
  Desktop d;
  ASSERT_TRUE(d.Ok());
  platform::Inhibitor inhibitor(
      {std::chrono::milliseconds(20), std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
  inhibitor.Inhibit(/*display=*/false);
  EXPECT_TRUE(d.login->WaitReleased(0));
  EXPECT_TRUE(d.manager->WaitCalls([](const auto& calls) { return calls.back().member == "Uninhibit"; }));
  // Nothing of the display was asked for.
  EXPECT_EQ(d.screensaver->Count("Inhibit"), 0u);
  EXPECT_EQ(d.login->Calls().at(0).args, "sleep|KestrelPass|" + Reason() + "|block");
  EXPECT_EQ(d.manager->Calls().at(0).args, "KestrelPass|0|" + Reason() + "|4");

  // The release happens under the lock that Inhibit takes, so once the
  // services saw it the state is no longer active and a request starts over.
  inhibitor.Inhibit(/*display=*/false);
  EXPECT_EQ(d.login->Count("Inhibit"), 2u);
  EXPECT_EQ(d.manager->Count("Inhibit"), 2u);
  EXPECT_TRUE(d.login->WaitReleased(1));
}

TEST(Inhibitor, DisplayRequestUpgradesAndSleepOnlyRenewalsKeepIt) {
  Desktop d;
  ASSERT_TRUE(d.Ok());
  platform::Inhibitor inhibitor(kLong);
  inhibitor.Inhibit(/*display=*/false);
  inhibitor.Inhibit(/*display=*/true);
  // The sleep-only set was released and the display set taken.
  EXPECT_TRUE(d.login->WaitReleased(0));
  EXPECT_EQ(d.manager->Calls(), (std::vector<testing_bus::Call>{{"Inhibit", "KestrelPass|0|" + Reason() + "|4"},
                                                                {"Uninhibit", "1"},
                                                                {"Inhibit", "KestrelPass|0|" + Reason() + "|12"}}));
  EXPECT_EQ(d.screensaver->Count("Inhibit"), 1u);
  ASSERT_EQ(d.login->Calls().size(), 2u);
  EXPECT_EQ(d.login->Calls()[1].args, "sleep:idle|KestrelPass|" + Reason() + "|block");

  inhibitor.Inhibit(/*display=*/false);
  inhibitor.Inhibit(/*display=*/false);
  EXPECT_EQ(d.manager->Calls().size(), 3u);
  EXPECT_EQ(d.screensaver->Calls().size(), 1u);
  EXPECT_FALSE(d.login->Released(1));
}

TEST(Inhibitor, MissingServiceIsAskedAgainAtTheNextRenewal) {
  Desktop d(/*with_manager=*/false);
  ASSERT_TRUE(d.Ok());
  platform::Inhibitor inhibitor(kLong);
  inhibitor.Inhibit(/*display=*/true);
  // Without the session manager the others are still taken.
  EXPECT_EQ(d.screensaver->Count("Inhibit"), 1u);
  EXPECT_EQ(d.login->Count("Inhibit"), 1u);

  d.StartManager();
  ASSERT_TRUE(d.manager->Ok());
  inhibitor.Inhibit(/*display=*/true);
  EXPECT_EQ(d.manager->Count("Inhibit"), 1u);
  EXPECT_EQ(d.screensaver->Count("Inhibit"), 1u);
  EXPECT_EQ(d.login->Count("Inhibit"), 1u);
}

TEST(Inhibitor, WithoutBusesNothingFails) {
  testing_env::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kp-bus");
  testing_env::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kp-bus");
  platform::Inhibitor inhibitor(kLong);
  inhibitor.Inhibit(/*display=*/true);
  EXPECT_TRUE(inhibitor.Active());
  inhibitor.Release();
  EXPECT_FALSE(inhibitor.Active());
}

}  // namespace
