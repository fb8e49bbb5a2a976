// The node's injector: every call is handed on as it came, and each one that
// injects notes the time.
#include "app/tracking_injector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace app {
namespace {

// Records each call by name, a press at a point as one call of its own.
class Calls final : public input::Injector {
 public:
  void MoveTo(std::int32_t x, std::int32_t y) override { add("move " + std::to_string(x) + "," + std::to_string(y)); }
  void Button(input::Button button, bool down) override {
    add("button " + std::to_string(static_cast<int>(button)) + (down ? " down" : " up"));
  }
  void PressAt(input::Button button, std::int32_t x, std::int32_t y) override {
    add("press " + std::to_string(static_cast<int>(button)) + " at " + std::to_string(x) + "," + std::to_string(y));
  }
  void Wheel(std::int32_t dx, std::int32_t dy) override {
    add("wheel " + std::to_string(dx) + "," + std::to_string(dy));
  }
  void Key(const input::Key& key, bool down) override {
    add("key " + std::to_string(key.usage) + (down ? " down" : " up"));
  }
  void ForgetButton(input::Button button) override { add("forget " + std::to_string(static_cast<int>(button))); }
  std::vector<std::string> lines;

 private:
  void add(std::string line) { lines.push_back(std::move(line)); }
};

TEST(TrackingInjector, HandsEveryCallOnAsItCameAndNotesTheTime) {
  auto inner = std::make_shared<Calls>();
  std::atomic<int64_t> last{0};
  TrackingInjector inj(inner, last);
  // A press at a point stays one call: split into a move and a press, it
  // could land where the system had the pointer before.
  inj.PressAt(input::Button::Left, 5, -6);
  EXPECT_GT(last.load(), 0);
  last = 0;
  inj.ForgetButton(input::Button::Left);
  EXPECT_EQ(last.load(), 0) << "forgetting a button injects nothing";
  inj.MoveTo(1, 2);
  inj.Button(input::Button::Right, false);
  inj.Wheel(0, 120);
  inj.Key(input::Key{.usage = 0x70004}, true);
  EXPECT_GT(last.load(), 0);
  EXPECT_EQ(inner->lines, (std::vector<std::string>{"press 1 at 5,-6", "forget 1", "move 1,2", "button 2 up",
                                                    "wheel 0,120", "key 458756 down"}));
}

}  // namespace
}  // namespace app
