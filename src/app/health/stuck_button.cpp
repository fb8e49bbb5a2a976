#include "app/health/stuck_button.h"

#include <cstdint>

#include "base/clock.h"
#include "core/button_watch.h"
#include "term/term.h"

namespace app::health {

bool StuckButton::HeldOnPurpose() {
  constexpr std::uint32_t kLeftBit = 1U << static_cast<unsigned>(input::Button::Left);
  if ((ctrl_.LocalButtons() & kLeftBit) != 0 || ctrl_.HomeDragHeld()) return true;
  for (const link::LinkRef& l : links_.All()) {
    if (l->Recv().Held(input::Button::Left)) return true;
  }
  return false;
}

void StuckButton::Run(std::stop_token stop) {
  core::ButtonWatch watch({.left_down = [this] { return button_.LeftButtonDown(); },
                           .held_on_purpose = [this] { return HeldOnPurpose(); },
                           .release =
                               [this] {
                                 button_.ReleaseLeftButton();
                                 term::Debugf("왼쪽 단추가 까닭 없이 눌린 채 남아 있어 뗌");
                               }},
                          base::RealClock());
  watch.Run(std::move(stop));
}

}  // namespace app::health
