#include "platform/dry/injector.h"

#include <chrono>

#include "app/values.h"
#include "i18n/i18n.h"
#include "keymap/lookup.h"
#include "term/term.h"

namespace platform {

namespace {

constexpr auto kMoveEvery = std::chrono::milliseconds(200);

}  // namespace

void DryInjector::MoveTo(std::int32_t x, std::int32_t y) {
  {
    std::lock_guard lock(mu_);
    const auto now = clock_.Now();
    if (last_move_ && now - *last_move_ < kMoveEvery) return;
    last_move_ = now;
  }
  term::Printf("[모의] 커서 이동 (%d, %d)", x, y);
}

void DryInjector::Button(input::Button button, bool down) {
  term::Printf("[모의] %s 버튼 %s", input::String(button), app::values::DownText(down));
}

void DryInjector::Wheel(std::int32_t dx, std::int32_t dy) { term::Printf("[모의] 휠 (%d, %d)", dx, dy); }

void DryInjector::Key(const input::Key& key, bool down) {
  term::Printf("[모의] 키 %s %s (usage=0x%06X vk=0x%02X scan=0x%04X)", keymap::Name(key.usage),
               app::values::DownText(down), key.usage, key.win_vk, key.win_scan);
}

}  // namespace platform
