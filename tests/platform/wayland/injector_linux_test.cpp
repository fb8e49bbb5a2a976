#include "platform/wayland/injector_linux.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ei/fake_eis.h"
#include "fakes/scoped_env.h"
#include "platform/linux/eis_script_linux.h"
#include "platform/linux/fake_portal_linux.h"
#include "platform/wayland/wayland_linux.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using ei::testing::FakeEis;
using testing_bus::FakePortal;
using testing_bus::FakeValue;
using testing_wl::NextEvent;
using testing_wl::ServeDevice;

// The injector's loop steps as the test sees them.
class Steps {
 public:
  void Add(std::string_view s) {
    std::lock_guard lock(mu_);
    steps_.emplace_back(s);
    cv_.notify_all();
  }
  // Waits until `step` has been seen `n` times in all.
  bool Wait(const std::string& step, size_t n = 1) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 30s, [&] { return Count(step) >= n; });
  }
  size_t Seen(const std::string& step) {
    std::lock_guard lock(mu_);
    return Count(step);
  }

 private:
  size_t Count(const std::string& step) const {
    size_t n = 0;
    for (const auto& s : steps_) n += s == step;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> steps_;
};

class WlInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.Ok());
    ASSERT_TRUE(fake_.Ok());
    fake_.SetVersion("org.freedesktop.portal.RemoteDesktop", 2);
    char tmpl[] = "/tmp/kp-wl-XXXXXX";
    dir_ = mkdtemp(tmpl);
    token_file_ = dir_ / "KestrelPass" / "wayland-remote-token";
  }
  void TearDown() override {
    injector_.reset();
    std::filesystem::remove_all(dir_);
  }

  void Start(std::chrono::milliseconds retry = 0ms) {
    WlInjectorOptions o;
    o.retry = retry;
    o.token_file = token_file_;
    o.on_step = [this](std::string_view s) { steps_.Add(s); };
    injector_ = NewWlInjector(state_, std::move(o));
  }

  // Starts the injector on a session whose EI server offers one device.
  void StartReady(FakeEis& eis) {
    fake_.QueueEis(eis.TakeClientFd());
    Start();
    ASSERT_TRUE(ServeDevice(eis));
    ASSERT_TRUE(steps_.Wait("ready"));
  }

  testing_bus::PrivateBus bus_{testing_bus::Kind::kSession};
  FakePortal fake_{bus_.Address()};
  std::filesystem::path dir_;
  std::filesystem::path token_file_;
  Steps steps_;
  std::shared_ptr<WaylandState> state_ = std::make_shared<WaylandState>();
  std::unique_ptr<input::Injector> injector_;
};

TEST_F(WlInjectorTest, MotionButtonsWheelAndKeys) {
  FakeEis eis;
  StartReady(eis);
  // The primary zone starts at (1920, 0): desktop points move by that much.
  state_->zones.Set({geom::Rect{1920, 0, 1920, 1080}}, 1);

  injector_->MoveTo(100, 50);
  auto r = NextEvent(eis);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->object, testing_wl::kAbsolute);
  EXPECT_EQ(r->opcode, 1u);
  EXPECT_EQ(r->f32(), 2020.5f);
  EXPECT_EQ(r->f32(), 50.5f);

  struct Sent {
    uint64_t object;
    uint32_t opcode;
    uint32_t a;
    uint32_t b;
  };
  // Each step's first request after the ones before it; steps that send
  // nothing are proven by the next step's request coming next.
  const int64_t before = state_->injections.Last();
  injector_->Button(input::Button::None, true);
  injector_->Button(static_cast<input::Button>(6), true);
  EXPECT_GE(state_->injections.Last(), before);
  EXPECT_NE(state_->injections.Last(), 0);
  injector_->Button(input::Button::Left, true);
  injector_->Button(input::Button::X2, false);
  injector_->Wheel(0, 120);
  injector_->Wheel(-240, 0);
  const int64_t stamped = state_->injections.Last();
  injector_->Key(input::Key{0x00070000, 0, 0}, true);  // no evdev code: nothing, not even a stamp
  EXPECT_EQ(state_->injections.Last(), stamped);
  injector_->Key(input::Key{0x00070004, 0, 0}, true);  // A
  injector_->Key(input::Key{0x00070004, 0, 0}, true);  // a peer's repeat: not sent
  injector_->Key(input::Key{0x00070004, 0, 0}, false);
  injector_->Key(input::Key{0x00070005, 0, 0}, false);  // B, never pressed: still sent
  const std::vector<Sent> want = {
      {testing_wl::kButton, 1, 272, 1},
      {testing_wl::kButton, 1, 276, 0},
      {testing_wl::kScroll, 2, 0, static_cast<uint32_t>(-120)},
      {testing_wl::kScroll, 2, static_cast<uint32_t>(-240), 0},
      {testing_wl::kKeyboard, 1, 30, 1},
      {testing_wl::kKeyboard, 1, 30, 0},
      {testing_wl::kKeyboard, 1, 48, 0},
  };
  for (const Sent& w : want) {
    auto got = NextEvent(eis);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->object, w.object);
    EXPECT_EQ(got->opcode, w.opcode);
    EXPECT_EQ(got->u32(), w.a);
    EXPECT_EQ(got->u32(), w.b);
  }
}

TEST_F(WlInjectorTest, HeldKeysAreForgottenWhenTheSessionChanges) {
  auto first = std::make_unique<FakeEis>();
  StartReady(*first);
  FakeEis second;
  fake_.QueueEis(second.TakeClientFd());
  injector_->Key(input::Key{0x00070004, 0, 0}, true);
  auto r = NextEvent(*first);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->object, testing_wl::kKeyboard);
  // The compositor ends the EI connection; the injector opens a new session.
  first.reset();
  ASSERT_TRUE(steps_.Wait("ended"));
  ASSERT_TRUE(ServeDevice(second));
  ASSERT_TRUE(steps_.Wait("ready", 2));
  // The key held on the old session is not held on this one: its press is
  // sent, not taken for a repeat.
  injector_->Key(input::Key{0x00070004, 0, 0}, true);
  r = NextEvent(second);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->object, testing_wl::kKeyboard);
  EXPECT_EQ(r->u32(), 30u);
  EXPECT_EQ(r->u32(), 1u);
  EXPECT_EQ(fake_.ArgsOf("CreateSession").size(), 2u);
}

TEST_F(WlInjectorTest, RestoreToken) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::optional<std::string> sent;  // the restore_token option; none: absent
  };
  const std::vector<Case> cases = {
      {"trimmed", std::string("  tok-1 \n"), std::string("tok-1")},
      {"blank", std::string(" \n\t"), std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  testing_env::ScopedEnv env("KESTRELPASS_WL_DEBUG", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_);
    if (c.file) {
      std::filesystem::create_directories(token_file_.parent_path());
      std::ofstream(token_file_) << *c.file;
    }
    FakePortal::Answer start;
    start.results = {{"restore_token", FakeValue{std::string("fresh-secret")}}};
    fake_.SetAnswer("Start", start);
    const size_t n = fake_.ArgsOf("SelectDevices").size();
    ::testing::internal::CaptureStderr();
    // No EI socket is queued: the open fails after Start, and the loop waits
    // long before the next try.
    Start(1h);
    ASSERT_TRUE(fake_.WaitCount("ConnectToEIS", fake_.ArgsOf("ConnectToEIS").size() + 1));
    injector_.reset();
    const std::string debug = ::testing::internal::GetCapturedStderr();
    const std::string args = fake_.ArgsOf("SelectDevices").at(n);
    EXPECT_NE(args.find("types=3"), std::string::npos) << args;
    EXPECT_NE(args.find("persist_mode=2"), std::string::npos) << args;
    if (c.sent) {
      EXPECT_NE(args.find("restore_token=" + *c.sent + "]"), std::string::npos) << args;
    } else {
      EXPECT_EQ(args.find("restore_token"), std::string::npos) << args;
    }
    std::ifstream in(token_file_);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "fresh-secret");
    struct stat st {};
    ASSERT_EQ(stat(token_file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(debug.find("[wayland]"), std::string::npos);
    EXPECT_EQ(debug.find("fresh-secret"), std::string::npos) << debug;
  }
}

TEST_F(WlInjectorTest, ARefusalIsNotAskedAgainOnEveryMove) {
  FakePortal::Answer refused;
  refused.code = 1;
  fake_.SetAnswer("Start", refused);
  Start();
  ASSERT_TRUE(steps_.Wait("rest"));
  EXPECT_TRUE(state_->injections.Refused());
  injector_->MoveTo(10, 10);
  injector_->Key(input::Key{0x00070004, 0, 0}, true);
  // A new loop would have started within these calls.
  EXPECT_EQ(steps_.Seen("loop"), 1u);
  EXPECT_EQ(fake_.ArgsOf("Start").size(), 1u);
}

TEST_F(WlInjectorTest, RestsAfterSixFailuresAndTheNextMoveStartsAgain) {
  state_->zones.Set({geom::Rect{0, 0, 1920, 1080}}, 0);
  fake_.SetVersion("org.freedesktop.portal.RemoteDesktop", 1);
  Start();
  ASSERT_TRUE(steps_.Wait("rest"));
  EXPECT_EQ(fake_.ArgsOf("Get").size(), 6u);
  EXPECT_EQ(fake_.ArgsOf("CreateSession").size(), 0u);
  // The move finds no session: it is dropped, and a new series begins.
  fake_.SetVersion("org.freedesktop.portal.RemoteDesktop", 2);
  FakeEis eis;
  fake_.QueueEis(eis.TakeClientFd());
  injector_->MoveTo(5, 5);
  EXPECT_EQ(steps_.Seen("loop"), 2u);
  ASSERT_TRUE(ServeDevice(eis));
  ASSERT_TRUE(steps_.Wait("ready"));
  injector_->MoveTo(7, 8);
  auto r = NextEvent(eis);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->object, testing_wl::kAbsolute);
  EXPECT_EQ(r->f32(), 7.5f);
  EXPECT_EQ(r->f32(), 8.5f);
}

TEST_F(WlInjectorTest, EndsWithoutWaitingForAnOpenPermissionDialog) {
  FakePortal::Answer held;
  held.when = FakePortal::When::kHold;  // the user never answers
  fake_.SetAnswer("Start", held);
  Start(1h);
  ASSERT_TRUE(fake_.WaitCount("Start", 1));
  injector_.reset();  // returns although the dialog is still open
  EXPECT_EQ(steps_.Seen("ready"), 0u);
}

TEST(WlTokenFileTest, LivesInTheProgramsConfigurationFolder) {
  testing_env::ScopedEnv env("XDG_CONFIG_HOME", "/tmp/kp-config");
  EXPECT_EQ(WlTokenFile(), std::filesystem::path("/tmp/kp-config/KestrelPass/wayland-remote-token"));
}

}  // namespace
}  // namespace platform
