// The monitor test: records once a second what the platform reports about
// the monitors while the user switches their inputs away and back, and saves
// the record for the user to send.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "app/diag.h"
#include "app/settings/texts.h"
#include "app/values.h"
#include "base/format.h"
#include "base/path_text.h"
#include "i18n/i18n.h"
#include "term/term.h"

namespace app {

namespace {

struct Local {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Unix nanoseconds in the local time zone.
Local localTime(int64_t unix_nano) {
  static std::mutex mu;  // std::localtime shares one buffer
  const std::time_t t = static_cast<std::time_t>(unix_nano / 1'000'000'000);
  std::lock_guard lock(mu);
  const std::tm* tm = std::localtime(&t);
  if (tm == nullptr) return {};
  return Local{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec};
}

std::string clockText(const Local& l) { return base::Sprintf("%02d:%02d:%02d", l.hour, l.minute, l.second); }

std::string homeDir(const MonitorTestOptions& o) {
  if (!o.Home.empty()) return o.Home;
  for (const char* var : {"HOME", "USERPROFILE"}) {
    if (const char* v = std::getenv(var); v != nullptr && *v != '\0') return v;
  }
  return ".";
}

// Everything the test prints except the progress lines, for the file.
class Transcript {
 public:
  void Say(const std::string& line) {
    term::Plain(line);
    text_ += line;
    text_ += '\n';
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

base::Result<std::string> save(const MonitorTestOptions& o, const Local& start, const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path dir = !o.OutDir.empty() && fs::is_directory(base::PathFromUTF8(o.OutDir), ec)
                           ? base::PathFromUTF8(o.OutDir)
                           : base::PathFromUTF8(homeDir(o));
  const std::string name =
      i18n::Tf("KestrelPass-모니터검사-%s-%s.txt", SafeFileName(o.PCName),
               base::Sprintf("%02d%02d-%02d%02d", start.month, start.day, start.hour, start.minute));
  const fs::path path = dir / base::PathFromUTF8(name);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return base::Fail(base::Error::FromSyscall("open " + base::UTF8(path), errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return base::Fail(base::Error::FromSyscall("write " + base::UTF8(path), errno));
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace, ec);
  return base::UTF8(path);
}

}  // namespace

std::string SafeFileName(std::string_view name) {
  std::string out = std::regex_replace(std::string(name), values::unsafeName(), "_");
  const size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "PC";
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  return out;
}

base::Result<std::string> RunMonitorTest(const MonitorTestOptions& o) {
  base::Clock& clock = o.Clock != nullptr ? *o.Clock : base::RealClock();
  const base::TimePoint start = clock.Now();
  const int64_t start_unix = clock.UnixNano();
  const Local started = localTime(start_unix);
  const std::string other(o.OS == "darwin" ? i18n::T("다른 컴퓨터(예: 윈도우)") : i18n::T("다른 컴퓨터(예: 아이맥)"));

  Transcript tr;
  tr.Say(i18n::Tf("KestrelPass %s 모니터 입력 검사 — '%s' (%s), %s", o.Version, o.PCName, settings::OsKorean(o.OS),
                  base::Sprintf("%04d-%02d-%02d %s", started.year, started.month, started.day, clockText(started))));
  tr.Say("");
  tr.Say(i18n::Tf("지금부터 %d초 동안 모니터 상태를 1초마다 기록합니다. 이 창은 그대로 두고 아래 순서대로 해 주세요.",
                  o.Seconds));
  // The steps share out the test's time as a minute does: a sixth, a third,
  // a sixth, and the rest until the end.
  const int64_t sixth = std::max<int64_t>(1, (int64_t{o.Seconds} + 3) / 6);
  const int64_t third = std::max<int64_t>(1, (int64_t{o.Seconds} + 1) / 3);
  tr.Say(i18n::Tf("  1. %d초쯤 기다립니다.", sixth));
  // The steps name the monitors this computer has: one is switched away and
  // back; of several, one comes back first and the others later.
  if (o.MonitorCount == 1) {
    tr.Say(i18n::Tf("  2. 모니터의 외부입력을 %s(으)로 바꿉니다.", other));
    tr.Say(i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터를 이 컴퓨터 입력으로 다시 바꾸고, 끝날 때까지 기다립니다.", third));
  } else if (o.MonitorCount == 2) {
    tr.Say(i18n::Tf("  2. 모니터 2대의 외부입력을 모두 %s(으)로 바꿉니다.", other));
    tr.Say(i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", third));
    tr.Say(i18n::Tf("  4. %d초쯤 뒤 나머지 모니터도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", sixth));
  } else {
    tr.Say(i18n::Tf("  2. 모든 모니터의 외부입력을 %s(으)로 바꿉니다.", other));
    tr.Say(i18n::Tf("  3. %d초쯤 기다린 뒤, 모니터 1대만 이 컴퓨터 입력으로 다시 바꿉니다.", third));
    tr.Say(i18n::Tf("  4. %d초쯤 뒤 나머지 모니터들도 이 컴퓨터 입력으로 바꾸고, 끝날 때까지 기다립니다.", sixth));
  }
  tr.Say("");
  if (o.Details) {
    tr.Say(std::string(i18n::T("모니터 정보:")));
    for (const auto& l : o.Details()) tr.Say("  " + l);
    tr.Say("");
  }

  int64_t mark = 10;
  bool first = true;
  std::vector<std::string> last;
  for (;;) {
    const base::TimePoint tick = clock.Now();
    const int64_t tick_unix = clock.UnixNano();
    const int64_t elapsed = std::chrono::duration_cast<std::chrono::seconds>(tick - start).count();
    std::vector<std::string> lines = o.Report ? o.Report() : std::vector<std::string>{};
    if (first || lines != last) {
      const std::string when = clockText(localTime(tick_unix));
      tr.Say(first ? i18n::Tf("[%s, %d초] 처음 상태:", when, elapsed) : i18n::Tf("[%s, %d초] 바뀜:", when, elapsed));
      for (const auto& l : lines) tr.Say("  " + l);
      last = std::move(lines);
      first = false;
    }
    if (elapsed >= mark) {
      term::Plain(i18n::Tf("  … %d초 지남", elapsed));
      mark = elapsed / 10 * 10 + 10;
    }
    if (tick > start + std::chrono::seconds(o.Seconds)) {
      tr.Say("");
      tr.Say(std::string(i18n::T("검사를 마쳤습니다.")));
      return save(o, started, tr.Text());
    }
    clock.SleepUntil({}, tick + std::chrono::seconds(1));
  }
}

}  // namespace app
