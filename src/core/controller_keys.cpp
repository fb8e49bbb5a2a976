// Keys, the cursor-return hotkey, buttons and the wheel: where each event
// goes, and the bookkeeping that keeps every press and its release on the
// computer that saw the press.
#include <chrono>
#include <string>
#include <utility>

#include "core/controller.h"
#include "core/controller_locked.h"
#include "core/messages.h"
#include "keymap/lookup.h"
#include "keymap/usage.h"

namespace core {
namespace {

std::int64_t WholeSeconds(base::Duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

}  // namespace

bool Controller::OnKey(const input::Key& key, bool down) {
  StampInput();
  Locked lock(*this);
  const KeyDecision d = DecideKey(key, down, Now());
  if (key_trace_ && key.usage == keymap::kPrintScreen && !d.reason.empty()) {
    const char* what = down ? "누름" : "뗌";
    if (d.sent_to) {
      Trace("PrtSc %s: %s", what, "'" + d.sent_to->Name() + "'(으)로 보냄");
    } else {
      Trace("PrtSc %s: %s", what, d.reason);
    }
  }
  return d.swallow;
}

Controller::KeyDecision Controller::DecideKey(const input::Key& key, bool down, base::TimePoint now) {
  if (key.IsZero()) return KeyDecision(active_ != nullptr);
  TrackModifiers(key.usage, down);
  const std::uint32_t id = key.ID();

  if (down && cursor_key_ && key.usage == hotkey_.key && ModsMatch()) {
    swallow_.Set(id, now);
    CursorHome();
    return KeyDecision(true, "커서 복귀 단축키라 버림");
  }

  if (base::TimePoint* mark = swallow_.Find(id)) {
    if (!down) {
      swallow_.Erase(id);
      return KeyDecision(true, "다른 곳에서 처리한 키의 뗌이라 버림");
    }
    if (now - *mark <= timing_.key_stale) {
      *mark = now;  // auto-repeat of a key kept from here
      return KeyDecision(true);
    }
    const std::int64_t age = WholeSeconds(now - *mark);
    swallow_.Erase(id);
    Trace("키 %s: 버리기로 한 표시가 %d초 묵어 지움(뗀 신호를 놓침)", keymap::Name(key.usage), age);
  }

  if (active_) {
    RemoteRef r = active_;
    if (base::TimePoint* at = local_down_.Find(id)) {
      if (!down) {
        local_down_.Erase(id);
        return KeyDecision(false, "넘어가기 전에 이 PC에서 누른 키의 뗌이라 이 PC로 전달");
      }
      if (now - *at <= timing_.key_stale) {
        *at = now;  // auto-repeat of a key held since before the crossing
        return KeyDecision(true);
      }
      const std::int64_t age = WholeSeconds(now - *at);
      local_down_.Erase(id);
      Trace("키 %s: 이 PC에서 눌린 채라는 표시가 %d초 묵어 지움(뗀 신호를 놓침)", keymap::Name(key.usage), age);
    }
    const input::Key sent = r->map_key_ ? r->map_key_(key) : key;
    const bool repeat = remote_down_.Contains(id);
    if (down) {
      remote_down_.Set(id, SentKey{.key = sent, .at = now});
    } else {
      remote_down_.Erase(id);
    }
    SendActive(msgs::Key(sent, down));
    if (down && repeat) return KeyDecision(true);
    return KeyDecision(true, "보냄", r);
  }

  if (down && local_key_ && local_key_(key, ctrl_ != 0, meta_ != 0)) {
    swallow_.Set(id, now);
    return KeyDecision(true, "붙여넣기 가로채기라 버림");
  }
  if (down) {
    if (base::TimePoint* at = local_down_.Find(id)) {
      *at = now;  // auto-repeat
      return KeyDecision(false);
    }
    local_down_.Set(id, now);
    return KeyDecision(false, "이 PC로 전달");
  }
  local_down_.Erase(id);
  return KeyDecision(false, "이 PC로 전달");
}

void Controller::TrackModifiers(std::uint32_t usage, bool down) {
  if (usage < keymap::kLeftCtrl || usage > keymap::kRightMeta) return;
  const std::uint32_t index = usage - keymap::kLeftCtrl;
  const std::uint8_t bit = index >= 4 ? 2 : 1;
  std::uint8_t* mod = nullptr;
  switch (index % 4) {
    case 0:
      mod = &ctrl_;
      break;
    case 1:
      mod = &shift_;
      break;
    case 2:
      mod = &alt_;
      break;
    default:
      mod = &meta_;
      break;
  }
  *mod = static_cast<std::uint8_t>(down ? (*mod | bit) : (*mod & ~bit));
}

bool Controller::ModsMatch() const {
  // Meta is not looked at: the Windows or Command key may be held or not.
  return (ctrl_ != 0) == ((hotkey_.mods & ModCtrl) != 0) && (alt_ != 0) == ((hotkey_.mods & ModAlt) != 0) &&
         (shift_ != 0) == ((hotkey_.mods & ModShift) != 0);
}

void Controller::CursorHome() {
  GoHome();
  if (local_.Size() != 0) {
    const geom::Point c = local_.Primary().Center();
    screen_->WarpCursor(c.x, c.y);
  }
}

bool Controller::OnMouseButton(input::Button button, bool down) {
  StampInput();
  Locked lock(*this);
  const std::uint32_t bit = input::ButtonMask(button);
  buttons_ = down ? (buttons_ | bit) : (buttons_ & ~bit);
  // A new press means the release of any earlier press went missing: that
  // release must not take this press's release with it.
  if (down) remote_buttons_ &= ~bit;
  const bool left = button == input::Button::Left;
  if (left) {
    if (down) drag_files_.clear();
    home_drag_ = false;
  }
  if (active_) {
    remote_buttons_ = down ? (remote_buttons_ | bit) : (remote_buttons_ & ~bit);
    SendActive(msgs::Button(button, down));
    return true;
  }
  if (drag_ && left) {
    if (down) {
      drag_->Press();
    } else if (drag_watch_) {
      drag_watch_ = false;
      drag_->Stop();
    }
  }
  if (!down && (remote_buttons_ & bit) != 0) {
    // Its press went to a peer, which released it when control came home.
    remote_buttons_ &= ~bit;
    return true;
  }
  return false;
}

bool Controller::OnWheel(std::int32_t dx, std::int32_t dy) {
  StampInput();
  Locked lock(*this);
  if (!active_) return false;
  SendActive(msgs::Wheel(dx, dy));
  return true;
}

void Controller::SetHotkey(Hotkey hotkey) {
  Locked lock(*this);
  hotkey.mods &= ModCtrl | ModAlt | ModShift;
  hotkey_ = (hotkey.key == 0 || hotkey.mods == 0) ? DefaultHotkey : hotkey;
}

void Controller::SetCursorKey(bool on) {
  Locked lock(*this);
  cursor_key_ = on;
}

void Controller::SetLocalKeyFilter(LocalKeyFilter filter) {
  Locked lock(*this);
  local_key_ = std::move(filter);
}

bool Controller::HoldsLocalKey(std::uint32_t id) {
  Locked lock(*this);
  return local_down_.Contains(id);
}

void Controller::SetKeyTrace(KeyTrace trace) {
  Locked lock(*this);
  key_trace_ = std::move(trace);
}

std::uint32_t Controller::LocalButtons() {
  Locked lock(*this);
  return buttons_;
}

}  // namespace core
