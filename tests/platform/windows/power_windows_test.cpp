// Keeping Windows awake, the display state and telling a power-off from a
// restart, through faked system calls: which execution state each call asks
// for, which of them add the tagged zero move, what the display-state
// notification reports and what the System log's shutdown records say.
#include "platform/windows/power_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/win_text.h"
#include "platform/windows/desktop_windows.h"
#include "platform/windows/input_fakes_windows.h"

namespace platform::win {
namespace {

using testing::FakeInput;
using testing::InputLog;
using testing::IsZeroMove;

std::vector<EXECUTION_STATE> g_states;
SHORT g_left = 0;

EXECUTION_STATE WINAPI fakeState(EXECUTION_STATE s) {
  g_states.push_back(s);
  return ES_SYSTEM_REQUIRED;
}

SHORT WINAPI fakeKeyState(int vk) { return vk == VK_LBUTTON ? g_left : 0; }

class WinPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_states.clear();
    g_left = 0;
  }

  FakeInput input_;
  base::win::ScopedProcOverride<decltype(win::SetThreadExecutionState)> state_{win::SetThreadExecutionState,
                                                                               &fakeState};
  base::win::ScopedProcOverride<decltype(win::GetAsyncKeyState)> keys_{win::GetAsyncKeyState, &fakeKeyState};
};

TEST_F(WinPowerTest, EachCallAsksOnceAndOnlyTheWakingOnesMove) {
  struct Case {
    std::string name;
    std::function<void()> call;
    EXECUTION_STATE state;
    bool zero_move;
  };
  const std::vector<Case> cases = {
      {"keep awake", KeepAwake, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, true},
      {"stay awake", StayAwake, ES_SYSTEM_REQUIRED, false},
      {"keep the display on", KeepDisplayOn, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, false},
      {"wake the display", WakeDisplay, ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_states.clear();
    InputLog::Get().Clear();
    c.call();
    // Never continuous: a program that stops asking holds nothing.
    EXPECT_EQ(g_states, std::vector<EXECUTION_STATE>{c.state});
    const auto in = InputLog::Get().Inputs();
    if (c.zero_move) {
      ASSERT_EQ(in.size(), 1u);
      EXPECT_TRUE(IsZeroMove(in[0]));
    } else {
      EXPECT_TRUE(in.empty());
    }
  }
}

// The desktop offers the keep-awake loop and reaches the system through the
// calls above. It offers no left-button state or release: the node runs
// without the stuck-button watch on Windows, and nothing it does reads the
// button's state.
TEST_F(WinPowerTest, TheDesktopOffersKeepAwakeButNoButton) {
  auto desk = NewWinDesktop({.console_title = false});
  EXPECT_TRUE(desk->CanKeepAwake());
  EXPECT_FALSE(desk->CanReleaseButton());
  EXPECT_TRUE(desk->CanListMonitors());
  g_left = static_cast<SHORT>(0x8000);
  EXPECT_FALSE(desk->LeftButtonDown());
  desk->ReleaseLeftButton();
  desk->KeepAwake();
  const auto in = InputLog::Get().Inputs();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_TRUE(IsZeroMove(in[0]));
  EXPECT_EQ(g_states, std::vector<EXECUTION_STATE>{ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED});
}

// ---- The display state

struct Registration {
  int calls = 0;
  DWORD answer = 0;
  DeviceNotifyCallbackFn callback = nullptr;
  void* context = nullptr;
  DWORD recipient_kind = 0;
  GUID setting{};
  int unregistered = 0;
};
Registration g_reg;

DWORD WINAPI fakeRegister(const GUID* setting, DWORD flags, HANDLE recipient, void** registration) {
  ++g_reg.calls;
  g_reg.setting = *setting;
  g_reg.recipient_kind = flags;
  const auto* p = static_cast<const DeviceNotifySubscribeParameters*>(recipient);
  g_reg.callback = p->callback;
  g_reg.context = p->context;
  *registration = reinterpret_cast<void*>(0x1234);
  return g_reg.answer;
}

DWORD WINAPI fakeUnregister(void* registration) {
  if (registration == reinterpret_cast<void*>(0x1234)) ++g_reg.unregistered;
  return 0;
}

constexpr GUID kDisplayGuid = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};

// A power-broadcast record as the system hands it to the callback.
std::vector<std::uint8_t> broadcast(const GUID& setting, std::uint32_t length, std::uint32_t state) {
  std::vector<std::uint8_t> b(sizeof(GUID) + 4 + 4);
  std::memcpy(b.data(), &setting, sizeof setting);
  std::memcpy(b.data() + sizeof(GUID), &length, 4);
  std::memcpy(b.data() + sizeof(GUID) + 4, &state, 4);
  return b;
}

TEST(WinDisplayState, FollowsTheNotifiedConsoleDisplayState) {
  g_reg = {};
  base::win::ScopedProcOverride<decltype(win::PowerSettingRegisterNotification)> r{
      win::PowerSettingRegisterNotification, &fakeRegister};
  base::win::ScopedProcOverride<decltype(win::PowerSettingUnregisterNotification)> u{
      win::PowerSettingUnregisterNotification, &fakeUnregister};
  {
    DisplayState state;
    EXPECT_FALSE(state.Asleep());
    ASSERT_EQ(g_reg.calls, 1);
    EXPECT_EQ(std::memcmp(&g_reg.setting, &kDisplayGuid, sizeof(GUID)), 0);
    EXPECT_EQ(g_reg.recipient_kind, 2u);
    ASSERT_NE(g_reg.callback, nullptr);
    constexpr GUID kOther = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    struct Case {
      std::string name;
      ULONG type;
      std::vector<std::uint8_t> data;
      bool asleep;  // after this notification, starting from awake
    };
    const std::vector<Case> cases = {
        {"off", 0x8013, broadcast(kDisplayGuid, 4, 0), true},
        {"on", 0x8013, broadcast(kDisplayGuid, 4, 1), false},
        {"dimmed counts as awake", 0x8013, broadcast(kDisplayGuid, 4, 2), false},
        {"another notification type", 0x8012, broadcast(kDisplayGuid, 4, 0), false},
        {"another setting", 0x8013, broadcast(kOther, 4, 0), false},
        {"data too short", 0x8013, broadcast(kDisplayGuid, 3, 0), false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto on = broadcast(kDisplayGuid, 4, 1);
      EXPECT_EQ(g_reg.callback(g_reg.context, 0x8013, on.data()), 0u);
      auto data = c.data;
      EXPECT_EQ(g_reg.callback(g_reg.context, c.type, data.data()), 0u);
      EXPECT_EQ(state.Asleep(), c.asleep);
    }
    // No setting at all is ignored too.
    EXPECT_EQ(g_reg.callback(g_reg.context, 0x8013, nullptr), 0u);
    EXPECT_EQ(g_reg.calls, 1) << "registered once";
  }
  // The system never calls into a desktop that has ended.
  EXPECT_EQ(g_reg.unregistered, 1);
}

TEST(WinDisplayState, ARefusedRegistrationAlwaysAnswersAwake) {
  g_reg = {};
  g_reg.answer = ERROR_ACCESS_DENIED;
  base::win::ScopedProcOverride<decltype(win::PowerSettingRegisterNotification)> r{
      win::PowerSettingRegisterNotification, &fakeRegister};
  base::win::ScopedProcOverride<decltype(win::PowerSettingUnregisterNotification)> u{
      win::PowerSettingUnregisterNotification, &fakeUnregister};
  {
    DisplayState state;
    EXPECT_FALSE(state.Asleep());
    auto off = broadcast(kDisplayGuid, 4, 0);
    g_reg.callback(g_reg.context, 0x8013, off.data());
    EXPECT_FALSE(state.Asleep());
  }
  EXPECT_EQ(g_reg.unregistered, 0);
}

// ---- Shutdown kinds and the System log

TEST(WinShutdownKind, ReadsTheShutdownTypeInEveryListedLanguage) {
  struct Case {
    std::string text;
    ShutdownKind kind;
  };
  const std::vector<Case> cases = {
      {"다시 시작", ShutdownKind::kRestart},
      {"전원 끄기", ShutdownKind::kPowerOff},
      {"Power off", ShutdownKind::kPowerOff},
      {"  Redémarrer\t", ShutdownKind::kRestart},
      {"REDÉMARRER", ShutdownKind::kRestart},
      {"restart", ShutdownKind::kRestart},
      {"Herunterfahren", ShutdownKind::kPowerOff},
      {"シャットダウン", ShutdownKind::kPowerOff},
      {"重新啟動", ShutdownKind::kRestart},
      // Restart words are tried first: a text naming both is a restart.
      {"shutdown and restart", ShutdownKind::kRestart},
      {"", ShutdownKind::kOther},
      {"   ", ShutdownKind::kOther},
      {"hibernate", ShutdownKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShutdownKindOf(c.text), c.kind) << c.text;
  }
}

// Little-endian UTF-16 with its closing zero.
std::vector<std::uint8_t> utf16z(const std::string& text) {
  std::vector<std::uint8_t> out;
  const std::wstring wide = base::win::Widen(text).value();
  for (wchar_t u : wide) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One event-log record: 56 bytes of header, then the strings.
std::vector<std::uint8_t> record(std::uint32_t time, std::uint32_t id, const std::vector<std::string>& strings) {
  std::vector<std::uint8_t> b(56, 0);
  for (const auto& s : strings) {
    auto u = utf16z(s);
    b.insert(b.end(), u.begin(), u.end());
  }
  while (b.size() % 4 != 0) b.push_back(0);
  put32(b, 0, static_cast<std::uint32_t>(b.size()));
  put32(b, 12, time);
  put32(b, 20, id);
  b[26] = static_cast<std::uint8_t>(strings.size());
  put32(b, 36, 56);
  return b;
}

std::vector<std::string> shutdownStrings(const std::string& kind) {
  return {
      "C:\\Windows\\System32\\winlogon.exe (PC)", "PC", "No title for this reason", "0x500ff", kind, "", "PC\\user"};
}

std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& records) {
  std::vector<std::uint8_t> out;
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(WinEventStrings, ReadsTextsUpToTheRecordsEnd) {
  auto r = record(100, 1074, {"one", "두 번째", "three"});
  EXPECT_EQ(EventStrings(r, 3, 56), (std::vector<std::string>{"one", "두 번째", "three"}));
  EXPECT_EQ(EventStrings(r, 2, 56), (std::vector<std::string>{"one", "두 번째"}));
  // A last text without its zero ends with the record.
  std::vector<std::uint8_t> cut(r.begin(), r.begin() + 56 + 8 + 10 + 2);
  EXPECT_EQ(EventStrings(cut, 3, 56), (std::vector<std::string>{"one", "두 번째", "t"}));
  // An offset past the end reads nothing.
  EXPECT_TRUE(EventStrings(r, 3, r.size() + 10).empty());
  EXPECT_TRUE(EventStrings(r, 0, 56).empty());
}

TEST(WinShutdownRecords, TakesRecentShutdownRequestsOnly) {
  constexpr std::uint32_t kCutoff = 1000;
  auto bad_length = record(2000, 1074, shutdownStrings("power off"));
  put32(bad_length, 0, 40);
  auto too_long = record(2000, 1074, shutdownStrings("power off"));
  put32(too_long, 0, 100000);
  struct Case {
    std::string name;
    std::vector<std::vector<std::uint8_t>> records;
    std::vector<ShutdownKind> kinds;
    bool go_on;
  };
  const std::vector<Case> cases = {
      {"newest first",
       {record(2000, 1074, shutdownStrings("전원 끄기")), record(1500, 1074, shutdownStrings("다시 시작"))},
       {ShutdownKind::kPowerOff, ShutdownKind::kRestart},
       true},
      {"other events are passed over",
       {record(2000, 6006, shutdownStrings("restart")), record(1900, 1074, shutdownStrings("power off"))},
       {ShutdownKind::kPowerOff},
       true},
      {"only the low 16 bits of the identifier count",
       {record(2000, 0x80000000U | 1074, shutdownStrings("restart"))},
       {ShutdownKind::kRestart},
       true},
      {"fewer than five strings are skipped",
       {record(2000, 1074, {"a", "b", "c", "restart"}), record(1900, 1074, shutdownStrings("shutdown"))},
       {ShutdownKind::kPowerOff},
       true},
      {"an older record ends the walk",
       {record(2000, 1074, shutdownStrings("power off")), record(999, 1074, shutdownStrings("restart")),
        record(2000, 1074, shutdownStrings("restart"))},
       {ShutdownKind::kPowerOff},
       false},
      {"a record shorter than its header ends the walk",
       {record(2000, 1074, shutdownStrings("power off")), bad_length},
       {ShutdownKind::kPowerOff},
       false},
      {"a record longer than the bytes ends the walk", {too_long}, {}, false},
      {"nothing to read", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ShutdownKind> kinds;
    const auto bytes = joined(c.records);
    EXPECT_EQ(WalkShutdownRecords(bytes, kCutoff, kinds), c.go_on);
    EXPECT_EQ(kinds, c.kinds);
  }
}

// The System log as the fakes serve it: batches handed out in order, newest
// first, then the end of the log.
struct FakeLog {
  bool opens = true;
  std::vector<std::vector<std::uint8_t>> batches;
  std::size_t next = 0;
  // The buffer the first read needs, when larger than the program's.
  DWORD first_needs = 0;
  std::vector<DWORD> buffer_sizes;
  int opened = 0;
  int closed = 0;
};
FakeLog g_log;

HANDLE WINAPI fakeOpenLog(LPCWSTR server, LPCWSTR name) {
  if (!g_log.opens || server != nullptr || std::wstring(name) != L"System") return nullptr;
  ++g_log.opened;
  return reinterpret_cast<HANDLE>(0x4321);
}

BOOL WINAPI fakeReadLog(HANDLE log, DWORD flags, DWORD, LPVOID buffer, DWORD size, DWORD* read, DWORD* needed) {
  if (log != reinterpret_cast<HANDLE>(0x4321) || flags != 0x9) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_log.buffer_sizes.push_back(size);
  if (g_log.first_needs > size) {
    *needed = g_log.first_needs;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (g_log.next >= g_log.batches.size()) {
    ::SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  const auto& b = g_log.batches[g_log.next++];
  if (b.size() > size) {
    *needed = static_cast<DWORD>(b.size());
    --g_log.next;
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, b.data(), b.size());
  *read = static_cast<DWORD>(b.size());
  return TRUE;
}

BOOL WINAPI fakeCloseLog(HANDLE log) {
  if (log == reinterpret_cast<HANDLE>(0x4321)) ++g_log.closed;
  return TRUE;
}

class WinSystemLogTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = {}; }
  base::win::ScopedProcOverride<decltype(win::OpenEventLogW)> open_{win::OpenEventLogW, &fakeOpenLog};
  base::win::ScopedProcOverride<decltype(win::ReadEventLogW)> read_{win::ReadEventLogW, &fakeReadLog};
  base::win::ScopedProcOverride<decltype(win::CloseEventLog)> close_{win::CloseEventLog, &fakeCloseLog};
};

TEST_F(WinSystemLogTest, ReadsBatchesUntilTheEndAndClosesTheLog) {
  g_log.batches = {joined({record(5000, 1074, shutdownStrings("Power off")), record(4990, 7001, {})}),
                   joined({record(4980, 1074, shutdownStrings("Restart"))})};
  const auto kinds = RecentShutdownKinds(std::chrono::seconds(60), 5000);
  EXPECT_EQ(kinds, (std::vector<ShutdownKind>{ShutdownKind::kPowerOff, ShutdownKind::kRestart}));
  EXPECT_EQ(g_log.opened, 1);
  EXPECT_EQ(g_log.closed, 1);
}

TEST_F(WinSystemLogTest, ABufferTooSmallIsGrownWithinItsLimit) {
  struct Case {
    std::string name;
    DWORD needs;
    bool read;
  };
  const std::vector<Case> cases = {
      {"a larger buffer is made", 70000, true},
      {"a megabyte or more is refused", 0x100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log = {};
    g_log.first_needs = c.needs;
    g_log.batches = {joined({record(5000, 1074, shutdownStrings("shutdown"))})};
    const auto kinds = RecentShutdownKinds(std::chrono::seconds(60), 5000);
    EXPECT_EQ(kinds.size(), c.read ? 1u : 0u);
    EXPECT_EQ(g_log.buffer_sizes.front(), 65536u);
    if (c.read) {
      EXPECT_EQ(g_log.buffer_sizes.back(), c.needs);
    }
    EXPECT_EQ(g_log.closed, 1);
  }
}

TEST_F(WinSystemLogTest, ALogThatCannotBeOpenedHasNoKinds) {
  g_log.opens = false;
  EXPECT_TRUE(RecentShutdownKinds(std::chrono::seconds(60), 5000).empty());
  EXPECT_EQ(g_log.closed, 0);
}

TEST_F(WinSystemLogTest, IsPowerOffWeighsTheRecentRequests) {
  constexpr std::int64_t kNow = 100000;
  struct Case {
    std::string name;
    std::chrono::seconds running;
    std::vector<std::vector<std::uint8_t>> records;
    bool power_off;
    int sleeps;  // the waits between tries
  };
  const std::vector<Case> cases = {
      {"a power-off", std::chrono::seconds(30), {record(kNow - 2, 1074, shutdownStrings("전원 끄기"))}, true, 0},
      {"a restart", std::chrono::seconds(30), {record(kNow - 2, 1074, shutdownStrings("다시 시작"))}, false, 0},
      {"any restart wins over a newer power-off",
       std::chrono::seconds(30),
       {record(kNow - 2, 1074, shutdownStrings("power off")), record(kNow - 5, 1074, shutdownStrings("restart"))},
       false,
       0},
      {"the newest decides when it is of another kind",
       std::chrono::seconds(30),
       {record(kNow - 2, 1074, shutdownStrings("hybrid")), record(kNow - 5, 1074, shutdownStrings("power off"))},
       false,
       0},
      {"a request from before the program started is not this one",
       std::chrono::seconds(10),
       {record(kNow - 12, 1074, shutdownStrings("power off"))},
       false,
       2},
      {"a program started long ago looks back 180 s only",
       std::chrono::hours(5),
       {record(kNow - 181, 1074, shutdownStrings("power off"))},
       false,
       2},
      {"within 180 s it is seen",
       std::chrono::hours(5),
       {record(kNow - 179, 1074, shutdownStrings("power off"))},
       true,
       0},
      {"nothing recorded: three tries", std::chrono::seconds(30), {}, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int sleeps = 0;
    const auto bytes = joined(c.records);
    PowerOffAsk ask{
        .since_start = c.running,
        .now_unix = [] { return kNow; },
        .sleep =
            [&](std::chrono::milliseconds d) {
              EXPECT_EQ(d, std::chrono::milliseconds(300));
              ++sleeps;
              // Every try reads the log afresh.
              g_log.next = 0;
            },
    };
    g_log = {};
    if (!bytes.empty()) g_log.batches = {bytes};
    EXPECT_EQ(IsPowerOff(ask), c.power_off);
    EXPECT_EQ(sleeps, c.sleeps);
  }
}

// The desktop answers for the display state and power through the
// operations above.
TEST(WinPowerDesktop, OffersShutdownAndTheDisplayState) {
  g_reg = {};
  base::win::ScopedProcOverride<decltype(win::PowerSettingRegisterNotification)> r{
      win::PowerSettingRegisterNotification, &fakeRegister};
  base::win::ScopedProcOverride<decltype(win::PowerSettingUnregisterNotification)> u{
      win::PowerSettingUnregisterNotification, &fakeUnregister};
  {
    auto desk = NewWinDesktop({.console_title = false});
    EXPECT_TRUE(desk->CanShutdown());
    EXPECT_FALSE(desk->DisplayAsleep());
    ASSERT_NE(g_reg.callback, nullptr);
    auto off = broadcast(kDisplayGuid, 4, 0);
    g_reg.callback(g_reg.context, 0x8013, off.data());
    EXPECT_TRUE(desk->DisplayAsleep());
  }
  EXPECT_EQ(g_reg.unregistered, 1);
}

}  // namespace
}  // namespace platform::win
