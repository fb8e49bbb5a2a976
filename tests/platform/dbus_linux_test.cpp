#include "platform/dbus_linux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stop_token>
#include <thread>

#include "fakes/scoped_env.h"
#include "platform/fake_bus_linux.h"

namespace {

using platform::dbus::BusKind;
using platform::dbus::Conn;
using testing_bus::FakeService;
using testing_bus::Kind;
using testing_bus::PrivateBus;

constexpr platform::dbus::Method kActivity{"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                           "org.freedesktop.ScreenSaver", "SimulateUserActivity"};

TEST(DBus, CallsFailWithTheBusIdentity) {
  PrivateBus session(Kind::kSession);
  ASSERT_TRUE(session.Ok());
  auto conn = Conn::Open(BusKind::kSession);
  ASSERT_TRUE(conn) << conn.error().Text();
  // Nobody owns the name.
  auto missing = conn->Call(kActivity, std::nullopt, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(platform::dbus::kErrBus));

  // A service that takes the call and never answers: the deadline ends it.
  FakeService silent(session.Address(), FakeService::What::kSilent);
  ASSERT_TRUE(silent.Ok());
  auto late = conn->Call(kActivity, std::chrono::milliseconds(50), "");
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(platform::dbus::kErrBus));
  EXPECT_EQ(late.error().Errno(), ETIMEDOUT) << late.error().Text();
  // The call reached the service even though no answer came: under load the
  // deadline may pass before the service has read it, so wait for it.
  EXPECT_TRUE(silent.WaitCalls([](const auto& calls) { return !calls.empty(); }));
  EXPECT_EQ(silent.Count("SimulateUserActivity"), 1u);
}

TEST(DBus, NoBusIsAnError) {
  testing_env::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kp-bus");
  auto conn = Conn::Open(BusKind::kSession);
  // sd-bus may connect lazily: then the first call fails instead.
  if (conn) {
    auto call = conn->Call(kActivity, std::chrono::seconds(5), "");
    ASSERT_FALSE(call);
    EXPECT_TRUE(call.error().Is(platform::dbus::kErrBus));
  } else {
    EXPECT_TRUE(conn.error().Is(platform::dbus::kErrBus));
  }
}

TEST(DBus, PropertiesAndNameOwners) {
  PrivateBus system(Kind::kSystem);
  ASSERT_TRUE(system.Ok());
  FakeService login(system.Address(), FakeService::What::kLogin);
  ASSERT_TRUE(login.Ok());
  auto conn = Conn::Open(BusKind::kSystem);
  ASSERT_TRUE(conn);
  auto prop = conn->Property("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "PreparingForShutdown", std::chrono::seconds(30));
  ASSERT_TRUE(prop) << prop.error().Text();
  auto value = prop->ReadBool();
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value);
  // A value of another type is an error, not a crash.
  auto again = conn->Property("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "PreparingForShutdown", std::chrono::seconds(30));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ReadU32());
  EXPECT_FALSE(conn->Property("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                              "NoSuchThing", std::chrono::seconds(30)));

  auto owner = conn->NameOwner("org.freedesktop.login1");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->front(), ':');
  EXPECT_FALSE(conn->NameOwner("org.example.Nobody"));
}

TEST(DBus, ProcessingEndsOnStopAndDeliversMatchedSignals) {
  PrivateBus system(Kind::kSystem);
  ASSERT_TRUE(system.Ok());
  FakeService login(system.Address(), FakeService::What::kLogin);
  ASSERT_TRUE(login.Ok());
  std::stop_source stop;
  std::atomic<int> heard{0};
  std::atomic<bool> subscribed{false};
  std::jthread watcher([&](std::stop_token) {
    auto conn = Conn::Open(BusKind::kSystem);
    if (!conn) return;
    auto owner = conn->NameOwner("org.freedesktop.login1");
    if (!owner) return;
    if (!conn->MatchSignal(owner->c_str(), "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "PrepareForShutdown", [&](sd_bus_message*) { heard.fetch_add(1); })) {
      return;
    }
    subscribed.store(true);
    static_cast<void>(conn->ProcessUntil(stop.get_token()));
  });
  // The match is added with a call to the bus, answered before
  // MatchSignal returns, so a signal sent after this is delivered.
  while (!subscribed.load()) std::this_thread::yield();
  login.EmitPrepareForShutdown(true);
  while (heard.load() == 0) std::this_thread::yield();
  stop.request_stop();
  watcher.join();
  EXPECT_EQ(heard.load(), 1);
}

}  // namespace
