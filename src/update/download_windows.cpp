// Fetching updates on Windows comes with the Windows update work. Until then
// the scheduler never downloads for this program (Supported is false), and
// these steps answer that they are not available.
#include "i18n/i18n.h"
#include "update/http.h"
#include "update/release.h"

namespace update {

namespace {

inline constexpr base::ErrorId kErrFetchNotAvailable{"update.windows-fetch-not-available"};

base::Error notAvailable() {
  return base::Error(kErrFetchNotAvailable,
                     std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다")));
}

}  // namespace

std::string Dir() { return {}; }

void Clean() {}

base::Result<std::string> Download(std::stop_token, const Release&, const Progress&, const Source&) {
  return base::Fail(notAvailable());
}

base::Result<int> Get(std::stop_token, const std::string&, const GetOptions&,
                      const std::function<bool(const char*, size_t)>&) {
  return base::Fail(notAvailable());
}

}  // namespace update
