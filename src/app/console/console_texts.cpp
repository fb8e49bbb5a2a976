// The console's words and fixed texts: on/off words, the help text, name
// matching for the placing command and the join commands.
#include <string>
#include <vector>

#include "app/console/console.h"
#include "base/format.h"
#include "base/utf8.h"
#include "geom/lower_case.h"
#include "i18n/i18n.h"

namespace app::console {

namespace {

std::string lower(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto d = base::utf8::Decode(text);
    base::utf8::Append(out, geom::SimpleLower(d.rune));
    text.remove_prefix(d.size);
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::optional<bool> OnOff(std::string_view word) {
  const std::string w = lower(word);
  for (std::string_view on : {"on", "1", "o", "켜", "켬", "켜기"}) {
    if (w == on) return true;
  }
  for (std::string_view off : {"off", "0", "x", "꺼", "끔", "끄기"}) {
    if (w == off) return false;
  }
  return std::nullopt;
}

std::string OnOffText(bool on) { return std::string(on ? i18n::T("켜짐") : i18n::T("꺼짐")); }

std::string HelpText() {
  return std::string(
      i18n::T("  상태                     : 연결된 PC와 지연 시간 보기\n"
              "  설정                     : 설정 화면(체크박스) 열기\n"
              "  배치 <방향>              : 다른 PC의 위치 바꾸기 (왼쪽·오른쪽·위·아래)   예) 배치 왼쪽\n"
              "  배치 <이름> <방향>       : 연결된 PC가 여러 대일 때 (이름은 일부만 써도 됨)   예) 배치 macbook 왼쪽\n"
              "  연결 <IP 주소>           : 자동으로 못 찾은 PC에 직접 연결\n"
              "  클립보드 켬 / 끔         : 복사한 글자를 다른 PC와 공유하기\n"
              "  코드                     : 연결 코드 다시 보기\n"
              "  코드 새로                : 연결 코드 새로 만들기\n"
              "  복귀                     : 커서를 이 PC로 되돌리기\n"
              "  종료                     : 프로그램 끝내기"));
}

std::pair<std::string, std::string> ResolveNameOf(const std::vector<core::RemoteInfo>& rows, std::string_view typed) {
  // Trim ASCII white space; the console has already trimmed the line.
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t')) typed.remove_suffix(1);
  if (!typed.empty()) {
    const std::string want = lower(typed);
    for (const auto& r : rows) {
      if (lower(r.name) == want) return {r.name, ""};
    }
    std::vector<std::string> matches;
    for (const auto& r : rows) {
      if (lower(r.name).find(want) != std::string::npos) matches.push_back(r.name);
    }
    if (matches.empty()) return {std::string(typed), ""};
    if (matches.size() == 1) return {matches[0], ""};
    std::vector<std::string> shown;
    for (const auto& m : matches) shown.push_back(base::StripControl(m));
    return {"",
            i18n::Tf("'%s'이(가) 들어간 PC가 여러 대입니다: %s — 이름을 더 길게 입력하세요.", typed, joined(shown))};
  }
  if (rows.empty()) {
    return {"", std::string(i18n::T(
                    "연결된 PC가 없습니다. 연결되지 않은 PC는 '배치 <PC 이름> <방향>'으로 미리 정할 수 있습니다."))};
  }
  if (rows.size() == 1) return {rows[0].name, ""};
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(base::StripControl(r.name));
  return {"", i18n::Tf("연결된 PC가 여러 대입니다. 이름을 함께 입력하세요: 배치 <PC 이름> <방향>   (연결된 PC: %s)",
                       joined(names))};
}

}  // namespace app::console
