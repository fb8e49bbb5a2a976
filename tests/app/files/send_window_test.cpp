#include <gtest/gtest.h>

#include "app/files/batch.h"
#include "app/files/sender.h"
#include "base/clock.h"
#include "i18n/i18n.h"

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(SendWindow, StaysAtItsFloorUntilTheFirstRoundTrip) {
  base::FakeClock clock;
  int64_t rtt = 0;
  files::SendWindow w([&] { return rtt; }, clock);
  w.Acked(0);
  clock.Advance(200ms);
  w.Acked(100 << 20);  // 500 MB/s
  EXPECT_GT(w.Rate(), 0);
  EXPECT_EQ(w.Cached(), files::kFileWindow);
  EXPECT_EQ(w.Peak(), 0);
}

TEST(SendWindow, FollowsRateTimesRoundTripWithinItsBounds) {
  base::FakeClock clock;
  int64_t rtt = 1'000'000;  // 1 ms
  files::SendWindow w([&] { return rtt; }, clock);
  // The first ack only starts the sample; one 50 ms later is not a sample.
  w.Acked(0);
  clock.Advance(50ms);
  w.Acked(50 << 20);
  EXPECT_EQ(w.Rate(), 0);
  EXPECT_EQ(w.Cached(), files::kFileWindow);
  // 100 MB in 100 ms: 1e9 B/s, window 6 ms of it.
  clock.Advance(50ms);
  w.Acked(100'000'000);
  EXPECT_DOUBLE_EQ(w.Rate(), 1e9);
  EXPECT_EQ(w.Cached(), 6'000'000);
  EXPECT_EQ(w.Peak(), 6'000'000);
  // The rate is smoothed half and half; a slow sample drops the window to
  // its floor, the peak stays.
  clock.Advance(100ms);
  w.Acked(100'000'000);
  EXPECT_DOUBLE_EQ(w.Rate(), 0.5e9);
  EXPECT_EQ(w.Cached(), 3'000'000);
  for (int i = 0; i < 10; ++i) {
    clock.Advance(100ms);
    w.Acked(100'000'000);
  }
  EXPECT_EQ(w.Cached(), files::kFileWindow);
  EXPECT_EQ(w.Peak(), 6'000'000);
  // A long round trip at a high rate meets the ceiling.
  rtt = 1'000'000'000;
  clock.Advance(100ms);
  w.Acked(1'100'000'000);
  EXPECT_EQ(w.Cached(), files::kFileWindowMax);
}

TEST(FileSending, TakesTheLatestAckAndOneVerdict) {
  files::FileSending s(9);
  auto msg = [](uint8_t kind, uint32_t seq, std::string data) { return files::FileMsg(kind, seq, std::move(data)); };
  s.Handle(msg(proto::FileAck, 9, std::string("\0\0\0\0\0\0\x01\x00", 8)));
  s.Handle(msg(proto::FileAck, 9, std::string("\0\0\0\0\0\0\x02\x00", 8)));
  s.Handle(msg(proto::FileAck, 9, "short"));                                 // ignored
  s.Handle(msg(proto::FileAck, 8, std::string("\0\0\0\0\0\0\x03\x00", 8)));  // another batch
  EXPECT_EQ(s.TakeAck(), 512);
  EXPECT_EQ(s.TakeAck(), std::nullopt);
  EXPECT_FALSE(s.Halted().stop_requested());
  s.Handle(msg(proto::FileFail, 9, ""));
  s.Handle(msg(proto::FileDone, 9, ""));  // a second verdict is dropped
  auto v = s.Verdict();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->Text(), i18n::T("받는 쪽에서 받지 못했습니다"));
  EXPECT_TRUE(s.Halted().stop_requested());
}

}  // namespace
}  // namespace app
