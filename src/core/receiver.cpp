#include "core/receiver.h"

#include <utility>
#include <vector>

namespace core {
namespace {

size_t Index(input::Button b) { return static_cast<std::uint8_t>(b); }

}  // namespace

Receiver::Receiver(std::shared_ptr<input::Injector> injector) : inj_(std::move(injector)) {}

std::unique_ptr<Receiver> NewReceiver(std::shared_ptr<input::Injector> injector) {
  return std::make_unique<Receiver>(std::move(injector));
}

void Receiver::SetActive(bool on) {
  if (active_ == on) return;
  active_ = on;
  static_cast<void>(active_changes_.TrySend(on));
}

void Receiver::Handle(const proto::Msg& m) {
  std::lock_guard lock(mu_);
  switch (m.type) {
    case proto::TEnter:
      // The pointer is put in place first: announcing control wakes the
      // link's watcher, which would otherwise run ahead of the injection.
      inj_->MoveTo(m.x, m.y);
      SetActive(true);
      break;
    case proto::TLeave:
      ReleaseHeldLocked();
      SetActive(false);
      break;
    case proto::TMove:
      inj_->MoveTo(m.x, m.y);
      break;
    case proto::TButton: {
      const size_t b = Index(m.button);
      if (m.down) {
        NoteDownLocked(m.button);
      } else {
        buttons_.reset(b);
        if (ignore_up_.test(b)) {
          // A local drag took this button over: its release is the drag's.
          ignore_up_.reset(b);
          break;
        }
      }
      inj_->Button(m.button, m.down);
      break;
    }
    case proto::TWheel:
      inj_->Wheel(m.x, m.y);
      break;
    case proto::TKey: {
      const std::uint32_t id = m.key.ID();
      if (m.down) {
        if (auto it = keys_.find(id); it != keys_.end()) {
          it->second = m.key;
        } else if (keys_.size() < kMaxHeldKeys) {
          keys_.emplace(id, m.key);
        }
      } else {
        keys_.erase(id);
      }
      // A release of a key never recorded is injected all the same.
      inj_->Key(m.key, m.down);
      break;
    }
    default:
      break;
  }
}

void Receiver::PressAt(input::Button button, std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mu_);
  NoteDownLocked(button);
  inj_->PressAt(button, x, y);
}

void Receiver::NoteDownLocked(input::Button button) {
  const size_t b = Index(button);
  buttons_.set(b);
  ignore_up_.reset(b);
}

bool Receiver::HoldingKey(std::uint32_t id) {
  std::lock_guard lock(mu_);
  return keys_.contains(id);
}

bool Receiver::Held(input::Button button) {
  std::lock_guard lock(mu_);
  return buttons_.test(Index(button));
}

bool Receiver::Forget(input::Button button) {
  std::lock_guard lock(mu_);
  const size_t b = Index(button);
  if (!buttons_.test(b)) return false;
  buttons_.reset(b);
  ignore_up_.set(b);
  inj_->ForgetButton(button);
  return true;
}

bool Receiver::Controlled() {
  std::lock_guard lock(mu_);
  return active_;
}

bool Receiver::ReleaseHeld() {
  std::lock_guard lock(mu_);
  return ReleaseHeldLocked();
}

void Receiver::ReleaseAll() {
  std::lock_guard lock(mu_);
  ReleaseHeldLocked();
  SetActive(false);
}

bool Receiver::ReleaseHeldLocked() {
  const bool any = !keys_.empty() || buttons_.any();
  // Every key first, then every button.
  for (const auto& [id, key] : keys_) inj_->Key(key, false);
  keys_.clear();
  for (size_t b = 0; b < buttons_.size(); ++b) {
    if (buttons_.test(b)) inj_->Button(static_cast<input::Button>(b), false);
  }
  buttons_.reset();
  return any;
}

}  // namespace core
