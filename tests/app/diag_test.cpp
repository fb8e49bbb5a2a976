// The diagnostics command.
#include "app/diag.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app/values.h"
#include "base/clock.h"
#include "fakes/fake_capture.h"
#include "harness.h"
#include "i18n/i18n.h"

namespace app {
namespace {

using namespace std::chrono_literals;

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(DiagHandler, MovesThrottledOthersNeverAndNothingSwallowed) {
  testing::Output out;
  base::FakeClock clock;
  DiagHandler h(geom::Desktop{geom::Rect{0, 0, 1920, 1080}}, clock);
  EXPECT_FALSE(h.OnMouseMove(10, 10));
  EXPECT_FALSE(h.OnMouseMove(11, 10));  // within 150 ms: nothing
  clock.Advance(149ms);
  EXPECT_FALSE(h.OnMouseMove(12, 10));
  clock.Advance(1ms);
  EXPECT_FALSE(h.OnMouseMove(13, 10));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(h.OnMouseButton(input::Button::Left, i % 2 == 0));
    EXPECT_FALSE(h.OnWheel(0, 120));
    EXPECT_FALSE(h.OnKey(input::Key{0x70004}, true));
  }
  const std::string text = out.Text();
  EXPECT_EQ(count(text, i18n::Tf("마우스 (%d, %d)%s", 10, 10, "")), 1);
  EXPECT_EQ(count(text, i18n::Tf("마우스 (%d, %d)%s", 11, 10, "")), 0);
  EXPECT_EQ(count(text, i18n::Tf("마우스 (%d, %d)%s", 12, 10, "")), 0);
  EXPECT_EQ(count(text, i18n::Tf("마우스 (%d, %d)%s", 13, 10, "")), 1);
  EXPECT_EQ(count(text, i18n::Tf("휠 (%d, %d)", 0, 120)), 3);
  EXPECT_EQ(count(text, i18n::Tf("마우스 %s 버튼 %s", input::String(input::Button::Left), values::DownText(true))), 2);
  EXPECT_EQ(count(text, i18n::Tf("마우스 %s 버튼 %s", input::String(input::Button::Left), values::DownText(false))), 1);
}

TEST(DiagHandler, KeyLines) {
  testing::Output out;
  DiagHandler h(geom::Desktop{});
  h.OnKey(input::Key{0x70004, 0x41, 0x1E}, true);
  h.OnKey(input::Key{0x7FFFF, 0x00, 0x0123}, false);
  const std::string text = out.Text();
  EXPECT_NE(text.find(i18n::Tf("키 %-12s %s  usage=0x%06X  vk=0x%02X  scan=0x%04X", "A", values::DownText(true),
                               0x70004u, 0x41u, 0x1Eu)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(i18n::Tf("키 %-12s %s  usage=0x%06X  vk=0x%02X  scan=0x%04X", "?", values::DownText(false),
                               0x7FFFFu, 0u, 0x123u)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("usage=0x070004  vk=0x41  scan=0x001E"), std::string::npos) << text;
}

TEST(DiagHandler, EdgeNote) {
  const geom::Desktop desk{geom::Rect{0, 0, 1920, 1080}, geom::Rect{1920, 0, 1920, 1080}};
  const std::string edge = "  ← " + std::string(i18n::T("가장자리:"));
  EXPECT_EQ(EdgeNote(desk, 0, 500), edge + " " + geom::Left.Korean());
  EXPECT_EQ(EdgeNote(desk, 0, 0), edge + " " + geom::Left.Korean() + " " + geom::Top.Korean());
  EXPECT_EQ(EdgeNote(desk, 3839, 1079), edge + " " + geom::Right.Korean() + " " + geom::Bottom.Korean());
  EXPECT_EQ(EdgeNote(desk, 1919, 500), "");  // the next monitor continues there
  EXPECT_EQ(EdgeNote(desk, 500, 500), "");
}

TEST(RunDiag, PrintsTheComputerThenEventsUntilTheTimeIsUp) {
  testing::Output out;
  std::atomic<bool> stopped{false};
  DiagOptions o;
  o.Version = "2.0.1";
  o.Seconds = 1;
  o.Monitors = [] { return geom::Desktop{geom::Rect{-1280, 0, 1280, 1024}, geom::Rect{0, 0, 1920, 1080}}; };
  o.Capture = std::make_shared<fakes::FakeCapture>([&](input::Handler& h, std::stop_token st) -> base::Result<void> {
    h.OnWheel(0, -120);
    base::SleepCtx(st, std::chrono::hours(1));
    stopped.store(true);
    return {};
  });
  ASSERT_TRUE(RunDiag(o));
  EXPECT_TRUE(stopped.load());
  const std::string text = out.Text();
  for (const std::string& want : {
           i18n::Tf("KestrelPass %s 진단 (%s/%s)", "2.0.1", "linux", "amd64"),
           i18n::Tf("모니터 %d대, 전체 영역 (%d,%d) ~ (%d,%d)", 2, -1280, 0, 1919, 1079),
           i18n::Tf("  %d) 위치 (%d,%d)  크기 %dx%d%s", 1, -1280, 0, 1280, 1024, ""),
           i18n::Tf("  %d) 위치 (%d,%d)  크기 %dx%d%s", 2, 0, 0, 1920, 1080, " " + std::string(i18n::T("[주 모니터]"))),
           std::string(i18n::T("IP 주소:")),
           i18n::Tf("휠 (%d, %d)", 0, -120),
           std::string(i18n::T("\n진단을 마쳤습니다. 이 내용은 kestrelpass.log 파일에도 저장됩니다.")).substr(1),
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

TEST(RunDiag, CaptureThatCannotRunReturnsItsErrorAtOnce) {
  testing::Output out;
  DiagOptions o;
  o.Version = "2.0.1";
  o.Seconds = 600;
  o.Monitors = [] { return geom::Desktop{}; };
  o.Capture = std::make_shared<fakes::FakeCapture>(
      [](input::Handler&, std::stop_token) -> base::Result<void> { return base::Fail(base::Error("no display")); });
  auto r = RunDiag(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no display");
  const std::string text = out.Text();
  // Monitors that could not be read are said to be unknown, never counted.
  EXPECT_NE(text.find(i18n::T("모니터: 알 수 없음 (화면에서 모니터 정보를 읽지 못했습니다)")), std::string::npos)
      << text;
  EXPECT_EQ(text.find(i18n::Tf("모니터 %d대, 전체 영역 (%d,%d) ~ (%d,%d)", 0, 0, 0, -1, -1)), std::string::npos)
      << text;
  EXPECT_EQ(text.find(i18n::T("[주 모니터]")), std::string::npos);
  EXPECT_EQ(
      text.find(std::string(i18n::T("\n진단을 마쳤습니다. 이 내용은 kestrelpass.log 파일에도 저장됩니다.")).substr(1)),
      std::string::npos);
}

}  // namespace
}  // namespace app
