#include "netx/netx_errors.h"

#include <array>

#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/fixed_text.h"

namespace netx {
namespace {

// Longest part of a peer's refusal text that is shown.
constexpr size_t kMaxRefusalText = 512;

struct Entry {
  const base::ErrorId* id;
  std::string_view word;  // TBye word, empty when none
  std::string_view text;  // Korean source text
};

// One row per family. The texts are passed to i18n::Key as single literals so
// the locale checker finds them.
const std::array<Entry, 15>& Table() {
  static const std::array<Entry, 15> table = {{
      {&kErrBadCode, kWordBadCode, i18n::Key("연결 코드가 일치하지 않습니다")},
      {&kErrNeedCode, kWordNeedCode, i18n::Key("처음 연결하는 PC라 연결 코드가 필요합니다")},
      {&kErrServerProof, "", i18n::Key("상대 PC 인증에 실패했습니다 (연결 코드가 다르거나 보안 위험)")},
      {&kErrProtocol, "", i18n::Key("KestrelPass 통신 형식이 아닙니다")},
      {&kErrVersion, kWordVersion,
       i18n::Key("KestrelPass 버전이 서로 맞지 않습니다. 양쪽을 같은 버전으로 맞춰 주세요")},
      {&kErrDenied, kWordDenied, i18n::Key("상대 PC에서 연결을 거절했습니다")},
      {&kErrNoAnswer, kWordTimeout, i18n::Key("상대 PC에서 응답하지 않았습니다(허용 시간 초과)")},
      {&kErrPaused, kWordPause, i18n::Key("상대 PC에서 연결을 끊어 두었습니다. 그 PC에서 [연결]을 누르세요")},
      {&kErrInvited, kWordInvited, i18n::Key("상대 PC 화면에 연결 코드 입력 창을 띄웠습니다")},
      {&kErrBusy, kWordBusy, i18n::Key("상대 PC가 방금 받은 연결 요청을 처리하는 중입니다. 잠시 뒤 다시 시도하세요")},
      {&kErrFull, kWordFull, i18n::Key("상대 PC가 이미 다른 PC와 연결되어 있습니다. 그 PC에서 먼저 연결을 끊으세요")},
      {&kErrRequestCancelled, "", i18n::Key("요청한 PC에서 취소했습니다")},
      {&kErrCancelled, "", i18n::Key("연결을 취소했습니다")},
      {&kErrTimeout, "", i18n::Key("연결 시간이 초과되었습니다")},
      {&kErrClosed, "", i18n::Key("연결이 끊어졌습니다")},
  }};
  return table;
}

const Entry* Find(const base::ErrorId& id) {
  for (const Entry& e : Table()) {
    if (e.id == &id) return &e;
  }
  return nullptr;
}

}  // namespace

const base::Error& ErrorOf(const base::ErrorId& id) {
  // Made once, in the language of the run, on first use.
  static const std::array<base::Error, 15> values = [] {
    auto make = [](size_t i) {
      const Entry& e = Table()[i];
      return base::Error(*e.id, std::string(i18n::T(e.text)));
    };
    return std::array<base::Error, 15>{make(0), make(1), make(2),  make(3),  make(4),  make(5),  make(6), make(7),
                                       make(8), make(9), make(10), make(11), make(12), make(13), make(14)};
  }();
  for (size_t i = 0; i < Table().size(); ++i) {
    if (Table()[i].id == &id) return values[i];
  }
  // Only the families of this file are passed here.
  static const base::Error unknown("netx: unknown error");
  return unknown;
}

std::string_view WordOf(const base::ErrorId& id) {
  const Entry* e = Find(id);
  return e == nullptr ? std::string_view() : e->word;
}

base::Error ErrorForWord(std::string_view word) {
  if (!word.empty()) {
    for (const Entry& e : Table()) {
      if (e.word == word) return ErrorOf(*e.id);
    }
  }
  // The text comes from the peer: it is shown, never used as a format, and
  // loses its control characters and any excess length first.
  std::string shown = base::StripControl(base::ValidUtf8(word.substr(0, kMaxRefusalText)));
  return i18n::Errf("상대 PC가 연결을 거부했습니다: %s", shown).WithId(kErrRefused);
}

}  // namespace netx
