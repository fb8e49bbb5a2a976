#include "platform/windows/power_windows.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/process.h"
#include "base/win_text.h"
#include "i18n/i18n.h"
#include "platform/windows/injector_windows.h"
#include "platform/windows/input_codes.h"
#include "platform/windows/procs_windows.h"
#include "platform/windows/services_windows.h"

namespace platform::win {
namespace {

// The execution-state flags: without ES_CONTINUOUS each call resets the idle
// timers once, so a program that ends or stops asking holds nothing.
constexpr EXECUTION_STATE kSystem = ES_SYSTEM_REQUIRED;
constexpr EXECUTION_STATE kSystemAndDisplay = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

// GUID_CONSOLE_DISPLAY_STATE: its data is 0 (off), 1 (on) or 2 (dimmed).
constexpr GUID kConsoleDisplayState = {0x6fe69556, 0x704a, 0x47a0, {0x8f, 0x24, 0xc2, 0x8d, 0x93, 0x6f, 0xda, 0x47}};
constexpr ULONG kPowerSettingChange = 0x8013;
constexpr DWORD kNotifyCallback = 2;

// The fields of an event-log record that are read, as byte offsets.
constexpr std::size_t kRecordMin = 56;
constexpr std::size_t kOffLength = 0;
constexpr std::size_t kOffTime = 12;
constexpr std::size_t kOffEventId = 20;
constexpr std::size_t kOffNumStrings = 26;
constexpr std::size_t kOffStringOffset = 36;
constexpr std::uint32_t kEventShutdownRequested = 1074;
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kReadBufferMax = 0x100000;

constexpr std::string_view kRestartWords[] = {"다시 시작", "재시작",    "restart",    "再起動",
                                              "重新启动",  "重启",      "重新啟動",   "neu starten",
                                              "neustart",  "reiniciar", "redémarrer", "redemarrer"};
constexpr std::string_view kPowerOffWords[] = {"전원 끄기",   "종료",           "power off", "shutdown", "shut down",
                                               "電源オフ",    "シャットダウン", "关机",      "关闭电源", "關機",
                                               "ausschalten", "herunterfahren", "apagar",    "arrêter",  "arreter",
                                               "arrêt",       "desligar"};

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

bool isBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' || c == 0x00A0 ||
         c == 0x3000 || c == 0x2002 || c == 0x2003 || c == 0x2009 || c == 0x200B;
}

// The text trimmed and lowered as the system lowers it (every script, not
// only ASCII), in UTF-8.
std::string trimmedLower(std::string_view text) {
  auto wide = base::win::Widen(text);
  if (!wide) return {};
  std::wstring w = std::move(*wide);
  std::size_t a = 0, z = w.size();
  while (a < z && isBlank(w[a])) ++a;
  while (z > a && isBlank(w[z - 1])) --z;
  w = w.substr(a, z - a);
  if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
  return base::win::Narrow(w);
}

std::int64_t unixNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

void KeepAwake() {
  SetThreadExecutionState(kSystemAndDisplay);
  SendMouse(0, 0, 0, kMouseMove);
}

void StayAwake() { SetThreadExecutionState(kSystem); }

void KeepDisplayOn() { SetThreadExecutionState(kSystemAndDisplay); }

void WakeDisplay() {
  SetThreadExecutionState(kSystemAndDisplay);
  SendMouse(0, 0, 0, kMouseMove);
}

// ---- The display state

DisplayState::~DisplayState() {
  if (registration_ != nullptr) PowerSettingUnregisterNotification(registration_);
}

bool DisplayState::Asleep() {
  std::call_once(once_, [this] {
    if (!PowerSettingRegisterNotification.Exists()) return;
    DeviceNotifySubscribeParameters params{&DisplayState::OnNotify, this};
    void* handle = nullptr;
    ok_ = PowerSettingRegisterNotification(&kConsoleDisplayState, kNotifyCallback, &params, &handle) == 0;
    if (ok_) registration_ = handle;
  });
  return ok_ && asleep_.load(std::memory_order_acquire);
}

ULONG CALLBACK DisplayState::OnNotify(void* context, ULONG type, void* setting) {
  if (context == nullptr || type != kPowerSettingChange || setting == nullptr) return 0;
  const auto* s = static_cast<const POWERBROADCAST_SETTING*>(setting);
  if (std::memcmp(&s->PowerSetting, &kConsoleDisplayState, sizeof(GUID)) != 0 || s->DataLength < 4) return 0;
  std::uint32_t state = 0;
  std::memcpy(&state, s->Data, sizeof state);
  static_cast<DisplayState*>(context)->asleep_.store(state == 0, std::memory_order_release);
  return 0;
}

// ---- Powering off

base::Result<void> ShutdownComputer() {
  // By its full path in the system folder: a program of that name on PATH
  // or in the working folder is never started in its place.
  const std::string program = base::win::Narrow(SystemProgram(L"shutdown.exe"));
  base::process::RunOptions options;
  options.capture_output = false;
  auto ran = base::process::Run({program, "/s", "/f", "/t", "0"}, options);
  if (!ran) return base::Fail(ran.error());
  if (ran->exit_code != 0) {
    return base::Fail(i18n::Errf("%s 프로그램이 오류로 끝났습니다(종료 코드 %d)", "shutdown.exe", ran->exit_code));
  }
  return {};
}

// ---- Telling a power-off from a restart

ShutdownKind ShutdownKindOf(std::string_view text) {
  const std::string t = trimmedLower(text);
  if (t.empty()) return ShutdownKind::kOther;
  for (std::string_view w : kRestartWords) {
    if (t.find(w) != std::string::npos) return ShutdownKind::kRestart;
  }
  for (std::string_view w : kPowerOffWords) {
    if (t.find(w) != std::string::npos) return ShutdownKind::kPowerOff;
  }
  return ShutdownKind::kOther;
}

std::vector<std::string> EventStrings(std::span<const std::uint8_t> record, std::size_t count, std::size_t offset) {
  std::vector<std::string> out;
  std::size_t at = offset;
  while (out.size() < count && at <= record.size() && record.size() - at >= 2) {
    std::wstring w;
    while (record.size() - at >= 2) {
      const wchar_t unit = static_cast<wchar_t>(u16(record, at));
      at += 2;
      if (unit == 0) break;
      w.push_back(unit);
    }
    out.push_back(base::win::Narrow(w));
  }
  return out;
}

bool WalkShutdownRecords(std::span<const std::uint8_t> bytes, std::int64_t cutoff, std::vector<ShutdownKind>& kinds) {
  while (bytes.size() >= kRecordMin) {
    const std::uint32_t length = u32(bytes, kOffLength);
    if (length < kRecordMin || length > bytes.size()) return false;
    const auto record = bytes.first(length);
    if (static_cast<std::int64_t>(u32(record, kOffTime)) < cutoff) return false;
    if ((u32(record, kOffEventId) & 0xFFFFU) == kEventShutdownRequested) {
      const auto strings = EventStrings(record, u16(record, kOffNumStrings), u32(record, kOffStringOffset));
      if (strings.size() >= 5) kinds.push_back(ShutdownKindOf(strings[4]));
    }
    bytes = bytes.subspan(length);
  }
  return true;
}

std::vector<ShutdownKind> RecentShutdownKinds(std::chrono::seconds within, std::int64_t now_unix) {
  std::vector<ShutdownKind> kinds;
  HANDLE log = OpenEventLogW(nullptr, L"System");
  if (log == nullptr) return kinds;
  const std::int64_t cutoff = now_unix - within.count();
  std::vector<std::uint8_t> buf(kReadBuffer);
  for (;;) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &read, &needed)) {
      if (::GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > buf.size() && needed < kReadBufferMax) {
        buf.resize(needed);
        continue;
      }
      break;
    }
    if (read == 0 || read > buf.size()) break;
    if (!WalkShutdownRecords(std::span<const std::uint8_t>(buf.data(), read), cutoff, kinds)) break;
  }
  CloseEventLog(log);
  return kinds;
}

bool IsPowerOff(const PowerOffAsk& ask) {
  using namespace std::chrono;
  const auto since = duration_cast<seconds>(ask.since_start) + seconds(1);
  const seconds within = std::min<seconds>(since, seconds(180));
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0 && ask.sleep) ask.sleep(milliseconds(300));
    const auto kinds = RecentShutdownKinds(within, ask.now_unix ? ask.now_unix() : unixNow());
    if (kinds.empty()) continue;
    if (std::find(kinds.begin(), kinds.end(), ShutdownKind::kRestart) != kinds.end()) return false;
    return kinds.front() == ShutdownKind::kPowerOff;
  }
  return false;
}

bool IsPowerOff() {
  return IsPowerOff(PowerOffAsk{
      .since_start = std::chrono::steady_clock::now() - ProcessStart(),
      .now_unix = unixNow,
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  });
}

}  // namespace platform::win
