#include "platform/linux/dbus_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fakes/scoped_env.h"
#include "platform/linux/fake_bus_linux.h"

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

namespace dbus_values {

using platform::dbus::Append;
using platform::dbus::Value;

constexpr platform::dbus::Method kEcho{"org.example.Echo", "/org/example/Echo", "org.example.Echo", "Echo"};

// Appends `depth` variants nested in each other around the number 7.
int NestedVariants(sd_bus_message* m, int depth) {
  if (depth == 0) return sd_bus_message_append(m, "u", 7u);
  int r = sd_bus_message_open_container(m, 'v', depth == 1 ? "u" : "v");
  if (r >= 0) r = NestedVariants(m, depth - 1);
  return r < 0 ? r : sd_bus_message_close_container(m);
}

std::string ShowAll(const std::vector<Value>& values) {
  std::string out;
  for (const Value& v : values) out += (out.empty() ? "" : " ") + v.Show();
  return out;
}

class DBusValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Ok());
    ASSERT_TRUE(echo_.Ok());
    auto conn = Conn::Open(BusKind::kSession);
    ASSERT_TRUE(conn) << conn.error().Text();
    conn_.emplace(std::move(*conn));
  }
  // The values as the echo service sends them back over the bus.
  base::Result<std::vector<Value>> Echo(const Append& append) {
    auto reply = conn_->Call(kEcho, std::chrono::seconds(30), append);
    if (!reply) return base::Fail(reply.error());
    return reply->ReadValues();
  }

  PrivateBus session_{Kind::kSession};
  FakeService echo_{session_.Address(), FakeService::What::kEcho};
  std::optional<Conn> conn_;
};

TEST_F(DBusValues, DecodesEveryTypeAndNesting) {
  struct Case {
    const char* name;
    Append append;
    std::string shown;  // every value's Show(), joined by spaces
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"nothing", nullptr, ""},
      {"basic types",
       [](sd_bus_message* m) {
         return sd_bus_message_append(m, "ybnqiuxtdsog", 255, 1, -3, 65535, -70000, 4000000000u, int64_t{-5},
                                      uint64_t{1} << 40, 2.5, "text", "/a/b", "su");
       },
       "255 true -3 65535 -70000 4000000000 -5 1099511627776 2.5 text /a/b su"},
      {"a map of variants holding zones and a pair",
       [](sd_bus_message* m) {
         int r = sd_bus_message_open_container(m, 'a', "{sv}");
         if (r >= 0) r = sd_bus_message_append(m, "{sv}", "set", "u", 4u);
         if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
         if (r >= 0) r = sd_bus_message_append(m, "s", "zones");
         if (r >= 0) r = sd_bus_message_open_container(m, 'v', "a(uuii)");
         if (r >= 0) r = sd_bus_message_append(m, "a(uuii)", 2, 1920u, 1080u, 0, 0, 800u, 600u, -800, 10);
         if (r >= 0) r = sd_bus_message_close_container(m);
         if (r >= 0) r = sd_bus_message_close_container(m);
         if (r >= 0) r = sd_bus_message_append(m, "{sv}", "at", "(dd)", 1.5, -2.0);
         return r < 0 ? r : sd_bus_message_close_container(m);
       },
       "[{set 4} {zones [{1920 1080 0 0} {800 600 -800 10}]} {at {1.5 -2}}]"},
      {"variants inside variants are unwrapped", [](sd_bus_message* m) { return NestedVariants(m, 30); }, "7"},
      // Deeper than the decoder goes, though the bus carries it.
      {"nesting past the limit", [](sd_bus_message* m) { return NestedVariants(m, 40); }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      // The bus carries the message; the decoder refuses it.
      auto reply = conn_->Call(kEcho, std::chrono::seconds(30), c.append);
      ASSERT_TRUE(reply) << reply.error().Text();
      auto values = reply->ReadValues();
      ASSERT_FALSE(values);
      EXPECT_TRUE(values.error().Is(platform::dbus::kErrBus)) << values.error().Text();
      continue;
    }
    auto values = Echo(c.append);
    ASSERT_TRUE(values) << values.error().Text();
    EXPECT_EQ(ShowAll(*values), c.shown);
  }
}

TEST_F(DBusValues, TypedAccessorsAnswerOnlyForTheirType) {
  auto values = Echo([](sd_bus_message* m) {
    int r = sd_bus_message_append(m, "uisgd", 7u, -7, "s", "g", 0.5);
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "k", "i", -1);
    if (r >= 0) r = sd_bus_message_append(m, "a{us}", 1, 3u, "three");  // keys that are not strings
    return r;
  });
  ASSERT_TRUE(values) << values.error().Text();
  ASSERT_EQ(values->size(), 7u);
  const Value &u = (*values)[0], &i = (*values)[1], &s = (*values)[2], &g = (*values)[3], &d = (*values)[4];
  const Value &map = (*values)[5], &not_map = (*values)[6];
  struct Case {
    const char* name;
    bool got;
    bool want;
  };
  const std::vector<Case> cases = {
      {"u as u32", u.U32() == 7u, true},
      {"u as i32", u.I32().has_value(), false},
      {"i as i32", i.I32() == -7, true},
      {"i as u32", i.U32().has_value(), false},
      {"d as f64", d.F64() == 0.5, true},
      {"u as f64", u.F64().has_value(), false},
      {"s as text", s.Text() == "s", true},
      {"a signature is no text", g.Text().has_value(), false},
      {"a map of variants", map.IsMap(), true},
      {"its value, unwrapped", map.At("k") != nullptr && map.At("k")->I32() == -1, true},
      {"a key it lacks", map.At("x") != nullptr, false},
      {"a map keyed by numbers", not_map.IsMap() || not_map.At("3") != nullptr, false},
      {"a number is no map", u.IsMap() || u.At("k") != nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST_F(DBusValues, ReadingPastTheEndOrTheWrongTypeFails) {
  struct Case {
    const char* name;
    std::function<bool(platform::dbus::Reply&)> read;  // true: the read succeeded
  };
  const std::vector<Case> cases = {
      {"a u32 where a string is", [](auto& r) { return r.ReadU32().has_value(); }},
      {"a bool where a string is", [](auto& r) { return r.ReadBool().has_value(); }},
      {"a descriptor where a string is", [](auto& r) { return r.ReadFd().has_value(); }},
      {"past the end", [](auto& r) { return r.ReadString().has_value() && r.ReadString().has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = conn_->Call(kEcho, std::chrono::seconds(30), "s", "only");
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_FALSE(c.read(*reply));
  }
  // What is left after the values read is empty, not an error.
  auto reply = conn_->Call(kEcho, std::chrono::seconds(30), "s", "only");
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->ReadString());
  auto rest = reply->ReadValues();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
}

TEST_F(DBusValues, ADescriptorOutlivesItsMessage) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  auto values = Echo([&](sd_bus_message* m) { return sd_bus_message_append(m, "h", pipe_fds[1]); });
  close(pipe_fds[1]);
  ASSERT_TRUE(values) << values.error().Text();
  ASSERT_EQ(values->size(), 1u);
  ASSERT_TRUE((*values)[0].fd);
  ASSERT_EQ(write((*values)[0].fd->Get(), "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(pipe_fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  close(pipe_fds[0]);
}

}  // namespace dbus_values

TEST(DBus, PostedWorkAndAsynchronousCallsRunOnTheOwner) {
  PrivateBus session(Kind::kSession);
  ASSERT_TRUE(session.Ok());
  FakeService echo(session.Address(), FakeService::What::kEcho);
  FakeService silent(session.Address(), FakeService::What::kSilent);
  ASSERT_TRUE(echo.Ok());
  ASSERT_TRUE(silent.Ok());
  auto opened = Conn::Open(BusKind::kSession);
  ASSERT_TRUE(opened);
  Conn conn = std::move(*opened);

  std::promise<std::string> echoed;
  std::promise<base::Error> cut_short;
  std::atomic<std::thread::id> ran_on{};
  std::stop_source stop;
  std::jthread owner([&](std::stop_token) {
    conn.Adopt();
    static_cast<void>(conn.ProcessUntil(stop.get_token()));
    conn.Close();
  });
  // From this thread, work reaches the owner only through Post.
  ASSERT_TRUE(conn.Post([&](Conn& c) {
    ran_on = std::this_thread::get_id();
    auto sent = c.CallAsync(
        dbus_values::kEcho, std::chrono::seconds(30),
        [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "hi"); },
        [&](base::Result<platform::dbus::Reply> reply) {
          echoed.set_value(reply ? reply->ReadString().value_or("?") : reply.error().Text());
          // A call that is never answered: the close must end it.
          static_cast<void>(
              c.CallAsync(kActivity, std::chrono::hours(1), nullptr, [&](base::Result<platform::dbus::Reply> late) {
                cut_short.set_value(late ? base::Error("answered") : late.error());
              }));
        });
    if (!sent) echoed.set_value(sent.error().Text());
  }));
  EXPECT_EQ(echoed.get_future().get(), "hi");
  EXPECT_EQ(ran_on.load(), owner.get_id());
  EXPECT_TRUE(silent.WaitCalls([](const auto& calls) { return !calls.empty(); }));
  stop.request_stop();
  owner.join();
  EXPECT_TRUE(cut_short.get_future().get().Is(platform::dbus::kErrClosed));
  // A closed connection takes no more work.
  EXPECT_FALSE(conn.Post([](Conn&) {}));
}

}  // namespace
