// An input::Handler for the tests of the Windows hook code: records each
// call as a line and answers whether to swallow the event as told. The hook
// code calls it on one thread, the test's or the hook thread the test
// starts and joins, so it needs no lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "input/handler.h"

namespace platform::win::testing {

class HookRecorder : public input::Handler {
 public:
  bool swallow = false;
  std::vector<std::string> lines;

  bool OnMouseMove(std::int32_t x, std::int32_t y) override {
    return add("move " + std::to_string(x) + "," + std::to_string(y));
  }
  bool OnMouseButton(input::Button b, bool down) override {
    return add("button " + std::to_string(static_cast<int>(b)) + (down ? " down" : " up"));
  }
  bool OnWheel(std::int32_t dx, std::int32_t dy) override {
    return add("wheel " + std::to_string(dx) + "," + std::to_string(dy));
  }
  bool OnKey(const input::Key& k, bool down) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "key %x vk %x scan %x %s", static_cast<unsigned>(k.usage), k.win_vk, k.win_scan,
                  down ? "down" : "up");
    return add(buf);
  }

 private:
  bool add(std::string line) {
    lines.push_back(std::move(line));
    return swallow;
  }
};

}  // namespace platform::win::testing
