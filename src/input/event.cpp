#include "input/event.h"

#include "i18n/i18n.h"

namespace input {

std::string_view String(Button button) {
  switch (button) {
    case Button::Left:
      return i18n::T("왼쪽");
    case Button::Right:
      return i18n::T("오른쪽");
    case Button::Middle:
      return i18n::T("가운데");
    case Button::X1:
      return "X1";
    case Button::X2:
      return "X2";
    case Button::None:
      break;
  }
  return "?";
}

}  // namespace input
