#include "app/values/values.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "i18n/i18n.h"

namespace app::values {

namespace {

// The maker's feedback endpoint when no other is configured; its host is a
// setting of the build, and a build without one has no endpoint.
#ifndef KP_FEEDBACK_HOST
#define KP_FEEDBACK_HOST ""
#endif
constexpr std::string_view kFeedbackHost = KP_FEEDBACK_HOST;

struct Values {
  base::Error one_time_layout;
  base::Error clip_busy;
  base::Error link_closed;
  base::Error lazy_gone;
  std::string feedback_url;
  std::regex unsafe_name;
  std::regex pc_word;
};

std::once_flag g_once;
std::optional<Values> g_values;

std::string feedbackFromEnv() {
  const char* v = std::getenv("KESTRELPASS_FEEDBACK_URL");
  if (v != nullptr && *v != '\0') return v;
  if (kFeedbackHost.empty()) return "";
  return "https://" + std::string(kFeedbackHost) + "/api/feedback";
}

const Values& values() {
  std::call_once(g_once, [] {
    g_values.emplace(Values{
        base::Error(kErrOneTimeLayout,
                    std::string(i18n::T("설치하지 않고 연결한 컴퓨터에서는 배치를 바꿀 수 없습니다"))),
        base::Error(kErrClipBusy, std::string(i18n::T("아직 앞의 내용을 보내는 중입니다. 잠시 뒤 다시 복사하세요"))),
        base::Error(kErrLinkClosed, std::string(i18n::T("연결이 끊어졌습니다"))),
        base::Error(kErrLazyGone, std::string(i18n::T("더 이상 붙여넣을 수 없습니다(다시 복사하세요)"))),
        feedbackFromEnv(),
        std::regex(R"([\\/:*?"<>|\s]+)"),
        std::regex(R"((^|[\s(\[])PC)"),
    });
  });
  return *g_values;
}

}  // namespace

void InitValues() { values(); }

const base::Error& errOneTimeLayout() { return values().one_time_layout; }
const base::Error& errClipBusy() { return values().clip_busy; }
const base::Error& errLinkClosed() { return values().link_closed; }
const base::Error& errLazyGone() { return values().lazy_gone; }
const std::string& feedbackURL() { return values().feedback_url; }
const std::regex& unsafeName() { return values().unsafe_name; }
const std::regex& pcWord() { return values().pc_word; }

const std::vector<std::pair<std::string_view, std::string_view>>& pairWords() {
  static const std::vector<std::pair<std::string_view, std::string_view>> words = {
      {"checking", i18n::Key("확인하는 중…")},
      {"failed", i18n::Key("연결하지 못했습니다")},
      {"copied", i18n::Key("복사했습니다. 붙여넣으면 연결됩니다.")},
      {"paste", i18n::Key("아래 한 줄을 붙여넣으면 연결됩니다.")},
      {"run", i18n::Key("확인했습니다. 이 컴퓨터의 KestrelPass를 실행하세요.")},
      {"copyOK", i18n::Key("복사됨")},
      {"copyFail", i18n::Key("복사 실패")},
      {"copy", i18n::Key("복사")},
  };
  return words;
}

std::string_view DownText(bool down) { return down ? i18n::T("누름") : i18n::T("뗌"); }

}  // namespace app::values
