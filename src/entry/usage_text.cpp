#include "entry/usage_text.h"

#include "entry/version.h"
#include "i18n/i18n.h"

namespace entry {

std::string UsageText() {
  return i18n::Tf(
      "KestrelPass %s — 키보드·마우스 하나로 여러 컴퓨터 제어하기\n"
      "\n"
      "사용법:\n"
      "  KestrelPass                 실행 (같은 네트워크의 다른 PC와 자동으로 연결)\n"
      "  KestrelPass join <주소>     그 주소의 PC에 바로 연결. 주소 예: 192.168.0.10\n"
      "  KestrelPass name            이 PC의 이름 바꾸기\n"
      "  KestrelPass diag            진단 (모니터, IP, 키 입력 확인)\n"
      "  KestrelPass monitortest     모니터 입력 검사 (60초 동안 모니터 상태를 기록해 바탕 화면에 저장)\n"
      "  KestrelPass version         버전 보기\n"
      "\n"
      "옵션:\n"
      "  -config <파일>   설정 파일 경로 (기본: 실행 파일 옆 kestrelpass.json)\n"
      "  -port <번호>     통신 포트 (기본 24850)\n"
      "  -console         창 화면 대신 예전처럼 글자 화면(콘솔)으로 실행\n"
      "  -browser         창 화면을 프로그램 창 대신 웹 브라우저로 열기\n"
      "  -dry             실제로 입력하지 않고 화면에만 표시 (모의 실행)\n",
      std::string(kVersion));
}

}  // namespace entry
