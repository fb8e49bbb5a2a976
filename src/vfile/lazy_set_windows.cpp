// On-demand sets need a virtual file layer, which the Windows program does
// not have yet: no set is ever made there, so a peer's offer is fetched at
// once as before.
#include "i18n/i18n.h"
#include "vfile/lazy_set.h"

namespace vfile {

base::Result<std::shared_ptr<LazySet>> LazySet::Make(LazyPlan, std::shared_ptr<Fetcher>) {
  return base::Fail(base::Error(std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다"))));
}

// Unreachable without a set; defined so that callers link.
void LazySet::Release() {}

void LazySet::FetchAll(AllDone done) {
  if (done) done({}, base::Error(std::string(i18n::T("Windows용 프로그램에서는 아직 사용할 수 없는 기능입니다"))));
}

}  // namespace vfile
