#include "ei/ei_errors.h"

#include <string>

#include "i18n/i18n.h"

namespace ei {

const base::Error& ErrNoDevice() {
  // Built on first use rather than by a global constructor, so that the text
  // is in the language chosen for the run.
  static const base::Error err(kErrNoDevice, std::string(i18n::T("EI: 쓸 수 있는 장치가 없습니다")));
  return err;
}

base::Error BadLengthError(uint32_t length) {
  return i18n::Errf("EI: 잘못된 메시지 길이 %d", length).WithId(kErrBadLength);
}

base::Error TruncatedError() {
  return base::Error(kErrTruncated, std::string(i18n::T("EI: 메시지가 예기치 않게 끝났습니다")));
}

base::Error DisconnectedError(uint32_t reason, std::string_view explanation) {
  // The explanation is the server's text and may reach a terminal: control
  // characters become spaces, and a long text is cut.
  constexpr size_t kMaxExplanation = 200;
  std::string clean(explanation.substr(0, kMaxExplanation));
  for (char& c : clean) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return i18n::Errf("EI 연결이 끊김(이유 %d: %s)", reason, clean).WithId(kErrDisconnected);
}

base::Error ServerClosedError() {
  return base::Error(kErrServerClosed, std::string(i18n::T("EI 서버가 연결을 닫았습니다")));
}

base::Error ClosedError() { return base::Error(kErrClosed, std::string(i18n::T("연결을 끊음"))); }

void Init() { static_cast<void>(ErrNoDevice()); }

}  // namespace ei
