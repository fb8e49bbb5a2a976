// The diagnostics command: what the program sees of this computer, then
// every input event the local capture delivers.
#include "app/diag.h"

#include <chrono>
#include <memory>
#include <optional>

#include "app/values.h"
#include "base/queue.h"
#include "base/task.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"
#include "netx/discovery.h"
#include "term/term.h"

namespace app {

namespace {

// Pointer moves closer together than this print one line.
constexpr base::Duration kMoveEvery = std::chrono::milliseconds(150);

}  // namespace

std::string EdgeNote(const geom::Desktop& monitors, std::int32_t x, std::int32_t y) {
  const geom::Side hits = monitors.EdgeHits(x, y);
  if (hits.IsNone()) return "";
  std::string note = "  ← " + std::string(i18n::T("가장자리:"));
  for (const geom::Side s : geom::AllSides) {
    if (!hits.Has(s)) continue;
    note += ' ';
    note += s.Korean();
  }
  return note;
}

bool DiagHandler::OnMouseMove(std::int32_t x, std::int32_t y) {
  {
    std::lock_guard lock(mu_);
    const base::TimePoint now = clock_.Now();
    if (printed_ && now - last_ < kMoveEvery) return false;
    printed_ = true;
    last_ = now;
  }
  term::Printf("마우스 (%d, %d)%s", x, y, EdgeNote(monitors_, x, y));
  return false;
}

bool DiagHandler::OnMouseButton(input::Button button, bool down) {
  term::Printf("마우스 %s 버튼 %s", input::String(button), values::DownText(down));
  return false;
}

bool DiagHandler::OnWheel(std::int32_t dx, std::int32_t dy) {
  term::Printf("휠 (%d, %d)", dx, dy);
  return false;
}

bool DiagHandler::OnKey(const input::Key& key, bool down) {
  term::Printf("키 %-12s %s  usage=0x%06X  vk=0x%02X  scan=0x%04X", keymap::Name(key.usage), values::DownText(down),
               key.usage, key.win_vk, key.win_scan);
  return false;
}

base::Result<void> RunDiag(const DiagOptions& o) {
  term::Plain(i18n::Tf("KestrelPass %s 진단 (%s/%s)", o.Version, o.OS, o.Arch));
  const geom::Desktop desk = o.Monitors ? o.Monitors() : geom::Desktop{};
  const geom::Rect b = desk.Bounds();
  if (desk.Size() == 0) {
    term::Plain(std::string(i18n::T("모니터: 알 수 없음 (화면에서 모니터 정보를 읽지 못했습니다)")));
  } else {
    term::Plain(i18n::Tf("모니터 %d대, 전체 영역 (%d,%d) ~ (%d,%d)", static_cast<int64_t>(desk.Size()), b.x, b.y,
                         int64_t{b.x} + b.w - 1, int64_t{b.y} + b.h - 1));
  }
  const geom::Rect primary = desk.Primary();
  int i = 0;
  for (const geom::Rect& m : desk) {
    std::string mark;
    if (m == primary) {
      mark = ' ';
      mark += i18n::T("[주 모니터]");
    }
    term::Plain(i18n::Tf("  %d) 위치 (%d,%d)  크기 %dx%d%s", ++i, m.x, m.y, m.w, m.h, mark));
  }
  term::Plain("IP 주소:");
  for (const auto& ip : netx::LocalIPv4s()) term::Plain("  " + ip);
  term::Plain(i18n::Tf("\n%d초 동안 키보드/마우스 입력을 표시합니다. (입력은 평소대로 동작합니다)", o.Seconds));
  term::Plain("마우스를 움직이고, 클릭하고, 키를 눌러 보세요(한국어 키보드라면 특히 한/영 키와 한자 키).\n");

  if (!o.Capture) return {};
  auto handler = std::make_shared<DiagHandler>(desk);
  auto results = std::make_shared<base::Queue<base::Result<void>>>(1);
  std::stop_source stop;
  std::optional<base::TaskGroup> task;
  task.emplace();
  auto started = task->Go("diag capture", [&o, handler, results, token = stop.get_token()](std::stop_token) {
    results->TrySend(o.Capture->Run(*handler, token));
  });
  if (!started) return base::Fail(started.error());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.Seconds);
  if (auto r = results->Recv({}, until)) return *r;
  stop.request_stop();
  (void)results->Recv({});
  task.reset();
  term::Plain("\n진단을 마쳤습니다. 이 내용은 kestrelpass.log 파일에도 저장됩니다.");
  return {};
}

}  // namespace app
