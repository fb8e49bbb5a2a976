#include "app/batches/batch_errors.h"

#include <mutex>
#include <optional>
#include <string>

#include "i18n/i18n.h"

namespace app {

namespace {

struct Errors {
  base::Error clip_busy;
  base::Error link_closed;
  base::Error lazy_gone;
};

std::once_flag g_once;
std::optional<Errors> g_errors;

const Errors& errors() {
  std::call_once(g_once, [] {
    g_errors.emplace(Errors{
        base::Error(kErrClipBusy, std::string(i18n::T("아직 앞의 내용을 보내는 중입니다. 잠시 뒤 다시 복사하세요"))),
        base::Error(kErrLinkClosed, std::string(i18n::T("연결이 끊어졌습니다"))),
        base::Error(kErrLazyGone, std::string(i18n::T("더 이상 붙여넣을 수 없습니다(다시 복사하세요)"))),
    });
  });
  return *g_errors;
}

}  // namespace

void InitBatchErrors() { errors(); }

const base::Error& errClipBusy() { return errors().clip_busy; }
const base::Error& errLinkClosed() { return errors().link_closed; }
const base::Error& errLazyGone() { return errors().lazy_gone; }

}  // namespace app
