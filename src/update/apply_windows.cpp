// Applying an update on Windows comes with the Windows update work. Until
// then the running program cannot update itself: Supported is false, so the
// scheduler never downloads a release for it, and the steps answer that they
// are not available.
#include "i18n/i18n.h"
#include "update/apply.h"

namespace update {

namespace {

inline constexpr base::ErrorId kErrNotAvailable{"update.windows-not-available"};

base::Error notAvailable() {
  return base::Error(kErrNotAvailable, std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다")));
}

}  // namespace

std::string AppImageOf(const std::string&) { return {}; }

bool Supported(const std::string&) { return false; }

base::Result<Pending> Prepare(std::stop_token, const std::string&, const std::string&, const std::string&) {
  return base::Fail(notAvailable());
}

base::Result<void> Replace(const std::string&, const std::string&) { return base::Fail(notAvailable()); }

base::Result<void> Finish(const Pending&, const std::vector<std::string>&) { return base::Fail(notAvailable()); }

}  // namespace update
