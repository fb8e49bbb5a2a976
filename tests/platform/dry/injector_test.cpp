#include "platform/dry/injector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "input/event.h"
#include "term/capture.h"
#include "term/term.h"
#include "term/testing.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Console lines before term::Start reach the output writer at once, unstamped.
class DryInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term::testing::Reset();
    term::SetOutput(&out_);
  }
  void TearDown() override { term::testing::Reset(); }

  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(buf_.Text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  ui_test::CaptureBuf buf_;
  std::ostream out_{&buf_};
  base::FakeClock clock_;
};

TEST_F(DryInjectorTest, ThinsMovesToFiveLinesASecond) {
  DryInjector inj(clock_);
  inj.MoveTo(10, 20);  // printed
  clock_.Advance(100ms);
  inj.MoveTo(11, 21);
  clock_.Advance(99ms);
  inj.MoveTo(12, 22);
  clock_.Advance(1ms);  // 200 ms after the first printed move
  inj.MoveTo(-5, 30);
  for (int i = 0; i < 100; ++i) {  // a second of moves every 10 ms
    clock_.Advance(10ms);
    inj.MoveTo(i, i);
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u + 5u);
  EXPECT_NE(lines[0].find("(10, 20)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("(-5, 30)"), std::string::npos) << lines[1];
}

TEST_F(DryInjectorTest, PrintsEveryButtonWheelAndKey) {
  DryInjector inj(clock_);
  inj.Button(input::Button::Left, true);
  inj.Button(input::Button::Left, false);
  inj.Button(static_cast<input::Button>(77), true);  // unknown: printed, never a crash
  inj.Wheel(0, 120);
  inj.Wheel(0, 120);
  inj.Key(input::Key{0x070004, 0x41, 0x001E}, true);
  inj.Key(input::Key{0x07FFFF, 0, 0}, false);  // no name in the key table
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[0].find(std::string(input::String(input::Button::Left))), std::string::npos);
  EXPECT_NE(lines[0].find(std::string(i18n::T("누름"))), std::string::npos);
  EXPECT_NE(lines[1].find(std::string(i18n::T("뗌"))), std::string::npos);
  EXPECT_EQ(lines[3], lines[4]);
  EXPECT_NE(lines[3].find("(0, 120)"), std::string::npos);
  EXPECT_NE(lines[5].find("usage=0x070004 vk=0x41 scan=0x001E"), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find(" ? "), std::string::npos) << lines[6];
  EXPECT_NE(lines[6].find("usage=0x07FFFF vk=0x00 scan=0x0000"), std::string::npos) << lines[6];
}

}  // namespace
}  // namespace platform
