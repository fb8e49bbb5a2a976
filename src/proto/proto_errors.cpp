#include "proto/proto_errors.h"

#include <string>

#include "i18n/i18n.h"

namespace proto {

const base::Error& ErrBadFrame() {
  // Built on first use rather than by a global constructor, so that the text
  // is in the language chosen for the run.
  static const base::Error err(kErrBadFrame, std::string(i18n::T("잘못된 메시지")));
  return err;
}

void Init() { static_cast<void>(ErrBadFrame()); }

}  // namespace proto
