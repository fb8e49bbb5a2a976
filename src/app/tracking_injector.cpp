#include "app/tracking_injector.h"

#include "app/settings/texts.h"

namespace app {

void TrackingInjector::mark() { counter_.store(settings::UnixNow(), std::memory_order_relaxed); }

void TrackingInjector::MoveTo(std::int32_t x, std::int32_t y) {
  mark();
  inner_->MoveTo(x, y);
}

void TrackingInjector::Button(input::Button button, bool down) {
  mark();
  inner_->Button(button, down);
}

void TrackingInjector::PressAt(input::Button button, std::int32_t x, std::int32_t y) {
  mark();
  inner_->PressAt(button, x, y);
}

void TrackingInjector::Wheel(std::int32_t dx, std::int32_t dy) {
  mark();
  inner_->Wheel(dx, dy);
}

void TrackingInjector::Key(const input::Key& key, bool down) {
  mark();
  inner_->Key(key, down);
}

void TrackingInjector::ForgetButton(input::Button button) {
  // Back ends that keep no button state inherit a ForgetButton that does
  // nothing, so passing it on is always right. No time is noted.
  inner_->ForgetButton(button);
}

}  // namespace app
