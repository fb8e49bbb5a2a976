#include "ei/client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ei/ei_errors.h"
#include "ei/fake_eis.h"
#include "i18n/i18n.h"

namespace ei {
namespace {

using namespace std::chrono_literals;
using testing::FakeEis;
using testing::Request;

// Events as the callback saw them, for the test thread to wait on.
class Recorder {
 public:
  void Add(const Event& ev) {
    std::lock_guard lock(mu_);
    events_.push_back(ev);
    cv_.notify_all();
  }
  // Waits until `n` events have arrived in all (5 s at most) and returns them.
  std::vector<Event> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return events_.size() >= n; });
    return events_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  std::vector<Event> All() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

Event Ev(EventType type, uint64_t device) {
  Event e;
  e.type = type;
  e.device = device;
  return e;
}

constexpr uint64_t kConn = 0x10;
constexpr uint32_t kVersion = 1;

class EiClient : public ::testing::Test {
 protected:
  void Start(ContextType kind, std::string name = "kestrelpass", Timing timing = {}) {
    auto made = New(
        eis_->TakeClientFd(), kind, std::move(name), [this](const Event& e) { rec_.Add(e); }, timing);
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    client_ = std::move(*made);
  }

  // The next request must be `opcode` on `object`.
  Request Expect(uint64_t object, uint32_t opcode) {
    auto r = eis_->Next();
    if (!r) {
      ADD_FAILURE() << "no request; wanted opcode " << opcode << " on " << object;
      return {};
    }
    EXPECT_EQ(r->object, object);
    EXPECT_EQ(r->opcode, opcode);
    return *r;
  }

  // The server's side of the handshake; returns the client's context type
  // and name (empty when it sent none) after checking the order of its part.
  std::pair<uint32_t, std::string> Handshake() {
    eis_->HandshakeVersion(1);
    EXPECT_EQ(Expect(0, 0).u32(), 1u);  // handshake_version
    Request type = Expect(0, 2);
    std::string name;
    auto r = eis_->Next();
    if (r && r->opcode == 3) {
      name = r->str();
      r = eis_->Next();
    }
    const std::vector<std::pair<std::string, uint32_t>> want = {
        {"ei_connection", 1}, {"ei_callback", 1},         {"ei_pingpong", 1}, {"ei_seat", 1},   {"ei_device", 2},
        {"ei_pointer", 1},    {"ei_pointer_absolute", 1}, {"ei_scroll", 1},   {"ei_button", 1}, {"ei_keyboard", 1},
    };
    for (const auto& [iface, version] : want) {
      if (!r) {
        ADD_FAILURE() << "missing interface_version " << iface;
        break;
      }
      EXPECT_EQ(r->opcode, 4u);
      EXPECT_EQ(r->str(), iface);
      EXPECT_EQ(r->u32(), version);
      EXPECT_TRUE(r->Consumed());
      r = eis_->Next();
    }
    EXPECT_TRUE(r.has_value() && r->object == 0 && r->opcode == 1) << "finish";
    eis_->Connection(1, kConn, 1);
    return {type.u32(), name};
  }

  // A ping round trip: once its answer is back, the client has handled
  // every event sent before the ping.
  void Sync() {
    const uint64_t ping = next_ping_++;
    eis_->Ping(kConn, ping, 1);
    Request done = Expect(ping, 0);
    EXPECT_EQ(done.u64(), 0u);
  }

  // A seat announcing the capabilities; returns the mask the client bound.
  uint64_t AddSeat(uint64_t seat, const std::vector<std::pair<std::string, uint64_t>>& caps) {
    eis_->Seat(kConn, seat, kVersion);
    eis_->SeatName(seat, "default");
    for (const auto& [iface, mask] : caps) eis_->Capability(seat, mask, iface);
    eis_->SeatDone(seat);
    return Expect(seat, 1).u64();
  }

  // A device whose interfaces take the ids after its own, in order.
  void AddDevice(uint64_t seat, uint64_t dev, const std::vector<std::string>& ifaces,
                 const std::vector<Region>& regions = {}) {
    eis_->SeatDevice(seat, dev, 2);
    eis_->DeviceName(dev, "dev" + std::to_string(dev));
    eis_->DeviceType(dev, 1);
    for (const Region& r : regions) eis_->Region(dev, r.x, r.y, r.w, r.h, r.scale);
    for (size_t i = 0; i < ifaces.size(); ++i) eis_->Interface(dev, dev + 1 + i, ifaces[i], 1);
    eis_->DeviceDone(dev);
  }

  // Runs the handshake and one seat with the five capabilities.
  void Connect(ContextType kind) {
    Start(kind);
    Handshake();
    AddSeat(kSeat,
            {{"ei_pointer", 1}, {"ei_pointer_absolute", 2}, {"ei_scroll", 4}, {"ei_button", 8}, {"ei_keyboard", 16}});
  }

  // Ends the client and starts over with a new server.
  void Reset() {
    client_.reset();
    eis_ = std::make_unique<FakeEis>();
    rec_.Clear();
  }

  void ExpectEnded(const base::ErrorId& id, const std::string& text) {
    ASSERT_TRUE(client_->Done().WaitFor(5s));
    ASSERT_TRUE(client_->Err().has_value());
    EXPECT_TRUE(client_->Err()->Is(id)) << client_->Err()->Text();
    EXPECT_EQ(client_->Err()->Text(), text);
    EXPECT_TRUE(eis_->HungUp());
  }

  static constexpr uint64_t kSeat = 0x20;
  // A fresh server for each case of a table: Reset().
  std::unique_ptr<FakeEis> eis_ = std::make_unique<FakeEis>();
  Recorder rec_;
  std::unique_ptr<Client> client_;
  uint64_t next_ping_ = 0x1000;
};

TEST_F(EiClient, HandshakeInBothContexts) {
  struct Case {
    ContextType kind;
    std::string name;
  };
  for (const Case& c : {Case{Receiver, "kestrelpass"}, Case{Sender, ""}}) {
    Reset();
    Start(c.kind, c.name);
    const auto [type, name] = Handshake();
    EXPECT_EQ(type, static_cast<uint32_t>(c.kind));
    EXPECT_EQ(name, c.name);
    // A ping before any seat is answered on the new connection.
    Sync();
    EXPECT_FALSE(client_->Ready().Fired());
    EXPECT_FALSE(client_->Err().has_value());
  }
}

TEST_F(EiClient, BindsTheMaskOfTheDeviceInterfacesOnly) {
  Start(Receiver);
  Handshake();
  EXPECT_EQ(AddSeat(0x20, {{"ei_pointer", 2}, {"ei_keyboard", 32}, {"ei_touchscreen", 64}}), 34u);
  EXPECT_EQ(AddSeat(0x21, {}), 0u);
  EXPECT_EQ(AddSeat(0x22, {{"ei_pointer", 1},
                           {"ei_pointer_absolute", 2},
                           {"ei_scroll", 4},
                           {"ei_button", 8},
                           {"ei_keyboard", 16},
                           {"ei_gesture", 1024}}),
            31u);
  // A capability announced again replaces the first mask.
  eis_->Seat(kConn, 0x23, kVersion);
  eis_->Capability(0x23, 4, "ei_scroll");
  eis_->Capability(0x23, 8, "ei_scroll");
  eis_->SeatDone(0x23);
  EXPECT_EQ(Expect(0x23, 1).u64(), 8u);
}

TEST_F(EiClient, ReportsReceivedInputAndDeviceChanges) {
  Connect(Receiver);
  const uint64_t dev = 0x30;  // pointer 0x31, absolute 0x32, scroll 0x33, button 0x34, keyboard 0x35
  AddDevice(kSeat, dev, {"ei_pointer", "ei_pointer_absolute", "ei_scroll", "ei_button", "ei_keyboard"},
            {{0, 0, 1920, 1080, 1.0f}});
  Sync();
  EXPECT_FALSE(client_->Ready().Fired());
  eis_->Resumed(dev, 5);
  ASSERT_TRUE(client_->Ready().WaitFor(5s));

  eis_->StartEmulating(dev, 6, 1);
  eis_->Motion(0x31, 1.5f, -2.25f);
  eis_->Absolute(0x32, 100.5f, 200.0f);
  eis_->Scroll(0x33, 0.5f, -1.0f);
  eis_->ScrollDiscrete(0x33, -120, 240);
  eis_->ScrollStop(0x33);
  eis_->ButtonEvent(0x34, 0x110, 1);
  eis_->ButtonEvent(0x34, 0x110, 0);
  eis_->KeyEvent(0x35, 30, 7);
  eis_->Modifiers(0x35, 8);
  eis_->KeyEvent(0x35, 30, 0);
  eis_->Frame(dev, 9, 123456);
  eis_->StopEmulating(dev, 10);
  eis_->Paused(dev, 11);
  eis_->Destroyed(dev, 12);
  Sync();

  auto motion = Ev(EvMotion, dev);
  motion.x = 1.5f;
  motion.y = -2.25f;
  auto absolute = Ev(EvAbsolute, dev);
  absolute.x = 100.5f;
  absolute.y = 200.0f;
  auto scroll = Ev(EvScroll, dev);
  scroll.x = 0.5f;
  scroll.y = -1.0f;
  auto discrete = Ev(EvScrollDiscrete, dev);
  discrete.dx = -120;
  discrete.dy = 240;
  auto press = Ev(EvButton, dev);
  press.code = 0x110;
  press.press = true;
  auto release = press;
  release.press = false;
  auto key_down = Ev(EvKey, dev);
  key_down.code = 30;
  key_down.press = true;  // any state but 0 is a press
  auto key_up = key_down;
  key_up.press = false;
  const std::vector<Event> want = {
      Ev(EvDevices, dev),  // done
      Ev(EvDevices, dev),  // resumed
      Ev(EvStart, dev),   motion, absolute,         scroll,          discrete,           press, release,
      key_down,           key_up, Ev(EvFrame, dev), Ev(EvStop, dev), Ev(EvDevices, dev),  // paused
      Ev(EvDevices, dev),                                                                 // destroyed
  };
  EXPECT_EQ(rec_.All(), want);
  EXPECT_TRUE(client_->Devices().empty());
  // The ready signal stays fired after the device went away.
  EXPECT_TRUE(client_->Ready().Fired());
  // Events for the destroyed device's interfaces are ignored.
  eis_->KeyEvent(0x35, 31, 1);
  Sync();
  EXPECT_EQ(rec_.All().size(), want.size());
  EXPECT_FALSE(client_->Err().has_value());
}

TEST_F(EiClient, PicksTheDeviceForAbsoluteMotion) {
  Connect(Sender);
  // Two screens side by side, then a device without regions.
  AddDevice(kSeat, 0x40, {"ei_pointer_absolute"}, {{0, 0, 1920, 1080, 1.0f}});
  AddDevice(kSeat, 0x50, {"ei_pointer_absolute"}, {{1920, 0, 1280, 1024, 1.0f}});
  eis_->Resumed(0x40, 3);
  eis_->Resumed(0x50, 4);
  Sync();

  const std::vector<Device> devices = client_->Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, "dev64");
  EXPECT_EQ(devices[1].regions, (std::vector<Region>{{1920, 0, 1280, 1024, 1.0f}}));
  EXPECT_TRUE(devices[1].Has("ei_pointer_absolute"));
  EXPECT_FALSE(devices[1].Has("ei_keyboard"));

  struct Case {
    float x, y;
    uint64_t device;  // 0: none qualifies
  };
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      auto sent = client_->MotionAbsolute(c.x, c.y);
      if (c.device == 0) {
        ASSERT_FALSE(sent.has_value()) << c.x << "," << c.y;
        EXPECT_TRUE(sent.error().Is(kErrNoDevice));
        EXPECT_EQ(sent.error().Text(), i18n::T("EI: 쓸 수 있는 장치가 없습니다"));
        Sync();  // Nothing was written before the ping's answer.
        continue;
      }
      ASSERT_TRUE(sent.has_value()) << c.x << "," << c.y << ": " << sent.error().Text();
      auto r = eis_->Next();
      ASSERT_TRUE(r.has_value());
      if (r->object == c.device && r->opcode == 1) r = eis_->Next();  // start_emulating, once a device
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->object, c.device + 1) << c.x << "," << c.y;
      EXPECT_EQ(r->opcode, 1u);
      EXPECT_EQ(r->f32(), c.x);
      EXPECT_EQ(r->f32(), c.y);
      Expect(c.device, 3);  // frame
    }
  };
  check({{1920.0f, 5.0f, 0x50},
         {0.0f, 0.0f, 0x40},
         {1919.5f, 1079.5f, 0x40},
         {3199.0f, 1023.0f, 0x50},
         {3200.0f, 5.0f, 0},
         {100.0f, 1080.0f, 0},
         {-1.0f, 5.0f, 0}});

  AddDevice(kSeat, 0x60, {"ei_pointer_absolute"});
  eis_->Resumed(0x60, 5);
  Sync();
  check({{5000.0f, 5000.0f, 0x60}, {10.0f, 10.0f, 0x40}});

  // A paused device no longer qualifies.
  eis_->Paused(0x40, 6);
  Sync();
  check({{10.0f, 10.0f, 0x60}});
}

TEST_F(EiClient, EmulationStartsWithEachResumeAndEveryEventHasAFrame) {
  Connect(Sender);
  const uint64_t dev = 0x40;  // scroll 0x41, button 0x42, keyboard 0x43
  AddDevice(kSeat, dev, {"ei_scroll", "ei_button", "ei_keyboard"});
  eis_->Resumed(dev, 7);
  ASSERT_TRUE(client_->Ready().WaitFor(5s));

  uint64_t last_time = 0;
  auto frame = [&](uint32_t serial) {
    Request f = Expect(dev, 3);
    EXPECT_EQ(f.u32(), serial);
    const uint64_t t = f.u64();
    EXPECT_GT(t, 0u);
    EXPECT_GE(t, last_time);
    last_time = t;
    EXPECT_TRUE(f.Consumed());
  };
  auto start = [&](uint32_t serial, uint32_t seq) {
    Request s = Expect(dev, 1);
    EXPECT_EQ(s.u32(), serial);
    EXPECT_EQ(s.u32(), seq);
  };

  ASSERT_TRUE(client_->Key(30, true).has_value());
  start(7, 1);
  Request key = Expect(0x43, 1);
  EXPECT_EQ(key.u32(), 30u);
  EXPECT_EQ(key.u32(), 1u);
  frame(7);

  ASSERT_TRUE(client_->Key(30, false).has_value());
  key = Expect(0x43, 1);
  EXPECT_EQ(key.u32(), 30u);
  EXPECT_EQ(key.u32(), 0u);
  frame(7);

  ASSERT_TRUE(client_->Button(0x111, true).has_value());
  Request button = Expect(0x42, 1);
  EXPECT_EQ(button.u32(), 0x111u);
  EXPECT_EQ(button.u32(), 1u);
  frame(7);

  // The serial of every later event is carried, also from the keyboard.
  eis_->Modifiers(0x43, 8);
  Sync();
  ASSERT_TRUE(client_->ScrollDiscrete(-120, 0).has_value());
  Request scroll = Expect(0x41, 2);
  EXPECT_EQ(scroll.i32(), -120);
  EXPECT_EQ(scroll.i32(), 0);
  frame(8);

  eis_->Paused(dev, 9);
  Sync();
  auto paused = client_->Key(31, true);
  ASSERT_FALSE(paused.has_value());
  EXPECT_TRUE(paused.error().Is(kErrNoDevice));

  eis_->Resumed(dev, 10);
  Sync();
  ASSERT_TRUE(client_->Key(31, true).has_value());
  start(10, 2);
  Expect(0x43, 1);
  frame(10);
  Sync();  // Exactly one frame: the ping's answer comes next.
}

TEST_F(EiClient, KeymapDescriptorsAreClosed) {
  Connect(Receiver);
  const uint64_t dev = 0x40;  // keyboard 0x41
  AddDevice(kSeat, dev, {"ei_keyboard"});
  Sync();

  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  auto writer_open = [&] {
    pollfd pf{p[0], POLLIN, 0};
    return ::poll(&pf, 1, 0) == 0;  // no hang-up yet: some copy of the write end lives
  };

  // A keymap without a descriptor takes nothing.
  eis_->KeymapNoFd(0x41, 1, 4096);
  Sync();
  // The descriptor arrives beside a ping and waits in the queue.
  eis_->SendRaw(FakeEis::Encode(kConn, 3, {testing::N(0x999), testing::U(1)}), {p[1]});
  ::close(p[1]);
  EXPECT_EQ(Expect(0x999, 0).u64(), 0u);
  EXPECT_TRUE(writer_open());

  // The next keymap takes it and closes it.
  eis_->KeymapNoFd(0x41, 1, 4096);
  Sync();
  EXPECT_FALSE(writer_open());
  char c;
  EXPECT_EQ(::read(p[0], &c, 1), 0);
  ::close(p[0]);

  // A descriptor sent with the keymap itself, as servers do.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  eis_->Keymap(0x41, 1, 4096, p[1]);
  ::close(p[1]);
  Sync();
  EXPECT_FALSE(writer_open());
  ::close(p[0]);

  // Descriptors still queued when the client ends are closed with it.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  eis_->SendRaw(FakeEis::Encode(kConn, 3, {testing::N(0x998), testing::U(1)}), {p[1]});
  ::close(p[1]);
  Expect(0x998, 0);
  EXPECT_TRUE(writer_open());
  client_->Close();
  EXPECT_FALSE(writer_open());
  ::close(p[0]);
}

// Open read ends of pipes whose write ends went to the client, as a mask.
std::vector<bool> WritersOpen(const std::vector<std::array<int, 2>>& pipes) {
  std::vector<bool> open;
  for (const auto& p : pipes) {
    pollfd pf{p[0], POLLIN, 0};
    open.push_back(::poll(&pf, 1, 0) == 0);
  }
  return open;
}

TEST_F(EiClient, DescriptorsBeyondWhatFitsAreClosed) {
  Connect(Receiver);
  // 20 descriptors with one message: a read takes 16, and the kernel drops
  // the rest of the truncated control message.
  std::vector<std::array<int, 2>> pipes(20);
  std::vector<int> ends;
  for (auto& p : pipes) {
    ASSERT_EQ(::pipe2(p.data(), O_CLOEXEC), 0);
    ends.push_back(p[1]);
  }
  eis_->SendRaw(FakeEis::Encode(kConn, 3, {testing::N(0x901), testing::U(1)}), ends);
  for (int fd : ends) ::close(fd);
  Expect(0x901, 0);
  std::vector<bool> want(20, true);
  for (size_t i = 16; i < 20; ++i) want[i] = false;
  EXPECT_EQ(WritersOpen(pipes), want);

  // The queue holds 32; what comes beyond is closed at once.
  std::vector<std::array<int, 2>> more(32);
  for (size_t batch = 0; batch < 2; ++batch) {
    std::vector<int> batch_ends;
    for (size_t i = 0; i < 16; ++i) {
      auto& p = more[batch * 16 + i];
      ASSERT_EQ(::pipe2(p.data(), O_CLOEXEC), 0);
      batch_ends.push_back(p[1]);
    }
    eis_->SendRaw(FakeEis::Encode(kConn, 3, {testing::N(0x902 + batch), testing::U(1)}), batch_ends);
    for (int fd : batch_ends) ::close(fd);
    Expect(0x902 + batch, 0);
  }
  want.assign(32, false);
  for (size_t i = 0; i < 16; ++i) want[i] = true;
  EXPECT_EQ(WritersOpen(more), want);
  EXPECT_FALSE(client_->Err().has_value());

  client_->Close();
  EXPECT_EQ(WritersOpen(pipes), std::vector<bool>(20, false));
  EXPECT_EQ(WritersOpen(more), std::vector<bool>(32, false));
  for (auto& p : pipes) ::close(p[0]);
  for (auto& p : more) ::close(p[0]);
}

TEST_F(EiClient, MessagesJoinedAndSplitAcrossReads) {
  Connect(Receiver);
  const std::string a = FakeEis::Encode(kConn, 3, {testing::N(0x901), testing::U(1)});
  const std::string b = FakeEis::Encode(kConn, 3, {testing::N(0x902), testing::U(1)});
  eis_->SendRaw(a + b);
  Expect(0x901, 0);
  Expect(0x902, 0);

  const std::string c = FakeEis::Encode(kConn, 3, {testing::N(0x903), testing::U(1)});
  eis_->SendRaw(c.substr(0, 7));
  eis_->SendRaw(c.substr(7) + a.substr(0, 20));
  eis_->SendRaw(a.substr(20));
  Expect(0x903, 0);
  Expect(0x901, 0);
}

TEST_F(EiClient, UnknownObjectsAndOpcodesAreIgnored) {
  Connect(Receiver);
  eis_->KeyEvent(0x777, 30, 1);  // never created
  eis_->Send(kConn, 99, {});     // unknown opcode
  eis_->Send(kSeat, 42, {testing::U(1)});
  eis_->InvalidObject(kConn, 3, 0x777);
  eis_->InterfaceVersion("ei_seat", 1);  // the handshake object is gone
  eis_->HandshakeVersion(1);
  Sync();
  EXPECT_FALSE(client_->Err().has_value());
  EXPECT_TRUE(rec_.All().empty());
}

std::string RawHeader(uint64_t object, uint32_t length, uint32_t opcode) {
  std::string h = FakeEis::Encode(object, opcode, {});
  for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>(length >> (8 * i));
  return h;
}

TEST_F(EiClient, BrokenStreamsEndTheClient) {
  struct Case {
    const char* what;
    std::string bytes;
    const base::ErrorId* id;
    std::string text;
  };
  std::string truncated_seat = FakeEis::Encode(kConn, 1, {testing::N(0x55), testing::U(1)});
  truncated_seat.resize(20);
  truncated_seat[8] = 20;
  const Case cases[] = {
      {"length 15", RawHeader(kConn, 15, 3), &kErrBadLength, i18n::Tf("EI: 잘못된 메시지 길이 %d", 15)},
      {"length over 1 MiB", RawHeader(kConn, 1048577, 3), &kErrBadLength,
       i18n::Tf("EI: 잘못된 메시지 길이 %d", 1048577)},
      {"seat event cut short", truncated_seat, &kErrTruncated,
       std::string(i18n::T("EI: 메시지가 예기치 않게 끝났습니다"))},
      {"disconnected", FakeEis::Encode(kConn, 0, {testing::U(3), testing::U(2), testing::S("bye\nnow")}),
       &kErrDisconnected, i18n::Tf("EI 연결이 끊김(이유 %d: %s)", 2, "bye now")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Start(Receiver);
    Handshake();
    eis_->SendRaw(c.bytes);
    ExpectEnded(*c.id, c.text);
    EXPECT_TRUE(rec_.All().empty());
    // Ended once: the first error stays.
    client_->Close();
    EXPECT_TRUE(client_->Err()->Is(*c.id));
  }
}

TEST_F(EiClient, ServerHangingUpEndsTheClient) {
  Connect(Sender);
  ::shutdown(eis_->ServerFd(), SHUT_WR);
  ExpectEnded(kErrServerClosed, std::string(i18n::T("EI 서버가 연결을 닫았습니다")));
  auto late = client_->Key(1, true);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Is(kErrServerClosed));
}

TEST_F(EiClient, CloseBeforeTheHandshakeSendsNothing) {
  Start(Sender);
  client_->Close();
  ExpectEnded(kErrClosed, std::string(i18n::T("연결을 끊음")));
}

TEST_F(EiClient, CloseAfterTheHandshakeSaysGoodbyeOnce) {
  Connect(Sender);
  client_->Close();
  Expect(kConn, 1);  // disconnect
  ExpectEnded(kErrClosed, std::string(i18n::T("연결을 끊음")));
  client_->Close();
  EXPECT_TRUE(client_->Err()->Is(kErrClosed));
  auto late = client_->Key(1, true);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Is(kErrClosed));
}

TEST_F(EiClient, DestroyedFromItsOwnCallback) {
  // Shared with the callback, which outlives this test's frame on the
  // reader task for a moment.
  struct State {
    std::mutex mu;
    std::unique_ptr<Client> client;  // Guarded by mu.
    std::atomic<int> calls{0};
    Signal returned;
  };
  auto state = std::make_shared<State>();
  auto made = New(eis_->TakeClientFd(), Receiver, "kp", [state](const Event&) {
    ++state->calls;
    {
      std::lock_guard lock(state->mu);
      state->client.reset();  // Closes the client and lets the reader end by itself.
    }
    state->returned.Fire();
  });
  ASSERT_TRUE(made.has_value());
  {
    std::lock_guard lock(state->mu);
    state->client = std::move(*made);
  }
  Handshake();
  AddSeat(kSeat, {{"ei_keyboard", 1}});
  AddDevice(kSeat, 0x40, {"ei_keyboard"});  // done: the first event
  eis_->KeyEvent(0x41, 1, 1);
  Expect(kConn, 1);  // the destructor's disconnect
  EXPECT_TRUE(eis_->HungUp());
  ASSERT_TRUE(state->returned.WaitFor(5s));
  EXPECT_EQ(state->calls.load(), 1);
}

TEST_F(EiClient, PartialWritesFinishWhenTheServerDrains) {
  // Small buffers make the socket take messages in pieces.
  int fd = eis_->TakeClientFd();
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(eis_->ServerFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Timing slow;
  slow.write = 30s;
  // A name far larger than the socket buffer: the socket takes it in pieces.
  const std::string long_name(300'000, 'k');
  auto made = New(fd, Sender, long_name, nullptr, slow);
  ASSERT_TRUE(made.has_value());
  client_ = std::move(*made);
  EXPECT_EQ(Handshake().second, long_name);
  AddSeat(kSeat, {{"ei_keyboard", 1}});
  AddDevice(kSeat, 0x40, {"ei_keyboard"});
  eis_->Resumed(0x40, 2);
  ASSERT_TRUE(client_->Ready().WaitFor(5s));

  constexpr int kKeys = 5000;
  std::jthread emitter([&] {
    for (int i = 0; i < kKeys; ++i) {
      if (!client_->Key(static_cast<uint32_t>(i), true)) return;
    }
  });
  Expect(0x40, 1);  // start_emulating
  for (int i = 0; i < kKeys; ++i) {
    Request key = Expect(0x41, 1);
    ASSERT_EQ(key.u32(), static_cast<uint32_t>(i));
    Expect(0x40, 3);
  }
  emitter.join();
  EXPECT_FALSE(client_->Err().has_value());
}

TEST_F(EiClient, WriteDeadlineEndsTheClient) {
  int fd = eis_->TakeClientFd();
  Timing quick;
  quick.write = 50ms;
  auto made = New(fd, Sender, "", nullptr, quick);
  ASSERT_TRUE(made.has_value());
  client_ = std::move(*made);
  Handshake();
  AddSeat(kSeat, {{"ei_keyboard", 1}});
  AddDevice(kSeat, 0x40, {"ei_keyboard"});
  eis_->Resumed(0x40, 2);
  ASSERT_TRUE(client_->Ready().WaitFor(5s));

  // The server stops reading; sooner or later a write runs out of time.
  // The buffers are made small only now: during the handshake the server
  // reads, but on a busy machine not always within the short limit, which
  // the handshake's writes must not wait on.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(eis_->ServerFd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  base::Result<void> sent;
  for (int i = 0; i < 1'000'000 && sent; ++i) sent = client_->Key(30, i % 2 == 0);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Errno(), ETIMEDOUT);
  ASSERT_TRUE(client_->Done().WaitFor(5s));
  EXPECT_EQ(client_->Err()->Errno(), ETIMEDOUT);
}

}  // namespace
}  // namespace ei
