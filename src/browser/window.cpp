#include "browser/window.h"

#include <string>

#include "i18n/i18n.h"

namespace browser {

inline constexpr base::ErrorId kErrUnavailable{"window.unavailable"};

const base::Error& ErrUnavailable() {
  // Built on first use rather than by a global constructor, so that the text
  // is in the language chosen for the run.
  static const base::Error err(kErrUnavailable, std::string(i18n::T("프로그램 창을 만들 수 없습니다")));
  return err;
}

base::Error ErrUnavailableBecause(const base::Error& cause) {
  // The line that reports it already says that the window cannot be made;
  // the text in its brackets is why, so the text is the cause's alone.
  return cause.WithId(kErrUnavailable);
}

void Init() { static_cast<void>(ErrUnavailable()); }

}  // namespace browser
