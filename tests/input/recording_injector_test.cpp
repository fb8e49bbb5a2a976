#include "fakes/recording_injector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "input/handler.h"

namespace {

using ::testing::ElementsAre;

TEST(RecordingInjector, RecordsEveryCallInOrder) {
  fakes::RecordingInjector fake;
  input::Injector& inj = fake;
  inj.MoveTo(10, -20);
  inj.Button(input::Button::Left, true);
  inj.Wheel(0, 120);
  inj.Key({.usage = 0x70004, .win_vk = 0x41, .win_scan = 0x1E}, true);
  inj.Key({.usage = 0x70004}, false);
  inj.Button(input::Button{200}, false);
  inj.ForgetButton(input::Button::X2);
  EXPECT_THAT(fake.Lines(), ElementsAre("move 10,-20", "button 1 down", "wheel 0,120", "key 0x070004/0x41/0x001e down",
                                        "key 0x070004/0x00/0x0000 up", "button 200 up", "forget 5"));
  EXPECT_EQ(fake.Calls()[1].button, input::Button::Left);
  fake.Clear();
  EXPECT_EQ(fake.Count(), 0u);
}

TEST(RecordingInjector, TakesCallsFromSeveralThreads) {
  fakes::RecordingInjector fake;
  constexpr int kThreads = 4;
  constexpr int kCalls = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&fake, t] {
      for (int i = 0; i < kCalls; ++i) fake.MoveTo(t, i);
    });
  }
  EXPECT_TRUE(fake.WaitForCount(kThreads * kCalls, std::chrono::seconds(30)));
  for (auto& th : threads) th.join();
  EXPECT_EQ(fake.Count(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_FALSE(fake.WaitForCount(kThreads * kCalls + 1, std::chrono::milliseconds(1)));
}

// The optional operations do nothing unless a back end or handler has them.
TEST(Seams, OptionalOperationsDefaultToNothing) {
  struct Bare : input::Injector {
    void MoveTo(std::int32_t, std::int32_t) override {}
    void Button(input::Button, bool) override {}
    void Wheel(std::int32_t, std::int32_t) override {}
    void Key(const input::Key&, bool) override {}
  } bare;
  bare.ForgetButton(input::Button::Left);

  struct Quiet : input::Handler {
    bool OnMouseMove(std::int32_t, std::int32_t) override { return false; }
    bool OnMouseButton(input::Button, bool) override { return false; }
    bool OnWheel(std::int32_t, std::int32_t) override { return false; }
    bool OnKey(const input::Key&, bool) override { return false; }
  } quiet;
  quiet.ReturnHome();
  SUCCEED();
}

}  // namespace
