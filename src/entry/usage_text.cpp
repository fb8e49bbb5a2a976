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
      "  KestrelPass name            이 PC의 이름을 물어 저장한 뒤 이 터미널에서 실행 (콘솔 모드)\n"
      "  KestrelPass diag            진단 (모니터, IP, 키 입력 확인)\n"
      "  KestrelPass monitortest [N] 모니터 입력 검사 (N초 동안, N이 없으면 60초 동안 모니터 상태를 기록해 바탕 화면에 "
      "저장)\n"
      "  KestrelPass uninstall       설치한 KestrelPass 제거 (먼저 물어봄)\n"
      "  KestrelPass version         버전 보기\n"
      "\n"
      "옵션:\n"
      "  -config <파일>   설정 파일 경로 (기본: 실행 파일 옆 kestrelpass.json)\n"
      "  -port <번호>     통신 포트 (기본 24850)\n"
      "  -console         창 없이 이 터미널에서 글자로만 실행 (콘솔 모드)\n"
      "  -browser         창 화면을 프로그램 창 대신 웹 브라우저로 열기\n"
      "  -tray            창을 띄우지 않고 시작 (다시 실행하면 창이 열림, Windows에서는 알림 영역 아이콘으로도)\n"
      "  -dry             실제로 입력하지 않고 화면에만 표시 (모의 실행)\n",
      std::string(kVersion));
}

}  // namespace entry
