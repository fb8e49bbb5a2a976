#include "app/status/status_lines.h"

#include <algorithm>
#include <chrono>

#include "app/console/console.h"
#include "app/settings/texts.h"
#include "app/status/status_texts.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "netx/codes.h"
#include "netx/discovery.h"
#include "term/term.h"

namespace app::status {

namespace {

std::string rule(char c) { return std::string(62, c); }

}  // namespace

void StatusLines::PrintBanner() {
  std::string text = base::Sprintf("%s\n  KestrelPass %s\n%s\n", rule('='), p_.o.Version, rule('='));
  text += i18n::Tf("  이 PC 이름          : %s\n", base::StripControl(p_.settings.Name()));
  const std::string ip = netx::PrimaryIPv4();
  text += i18n::Tf("  이 PC 주소          : %s\n", ip);
  text += i18n::Tf("  모니터              : %s\n", DesktopText(p_.screens.Monitors()));
  // The code is shown for the user to type on the other computer; the log
  // file gets the line without it. A one-time run has no code of its own
  // (it joins by the other computer's), so it shows no code line at all.
  const std::string code = p_.settings.TypedCode();
  const std::string code_line = code.empty() ? std::string() : i18n::Tf("  연결 코드           : %s\n", code);
  const size_t code_at = text.size();
  text += code_line;
  if (p_.clipboard.Clipboard() != nullptr) {
    text += i18n::Tf("  클립보드 공유       : %s   (복사한 글자를 다른 PC에서 붙여넣기)\n",
                     console::OnOffText(p_.clip.ShareOn()));
  }
  if (p_.settings.CursorKeyOn())
    text += i18n::Tf("  마우스 커서 복귀    : %s   (이 PC 주 모니터 가운데로)\n", p_.hotkey.Text());
  const settings::JoinCommands cmds = p_.join_commands_at(ip);
  const std::string& sh = cmds.unix_cmd;
  const std::string& ps = cmds.windows_cmd;
  if (!sh.empty() || !ps.empty()) {
    text += rule('-') + "\n";
    text += i18n::T("  ▶ 다른 컴퓨터를 연결하려면, 그 컴퓨터에서 아래 한 줄을 입력하세요\n");
    if (!sh.empty()) text += i18n::Tf("      Mac·Linux (터미널)      %s\n", sh);
    if (!ps.empty()) text += base::Sprintf("      Windows  (PowerShell)   %s\n", ps);
    text += i18n::T("    ※ 전에 연결한 적이 있는 컴퓨터는 KestrelPass를 실행하기만 하면 다시 자동으로 연결됩니다.\n");
  }
  text += rule('-') + "\n";
  text += i18n::T("  명령어: 상태, 설정, 배치, 연결, 코드, 클립보드, 복귀, 도움말, 종료\n");
  text += rule('-');
  std::string logged = text;
  if (!code_line.empty()) logged.replace(code_at, code_line.size(), i18n::Tf("  연결 코드           : %s\n", "****"));
  term::PlainMasked(text, logged);
  term::Printf("다른 PC의 연결을 기다리는 중입니다.");
}

void StatusLines::PrintStatus() {
  core::ControllerStatus st = p_.ctrl.Status();
  term::Printf("지금 제어 중인 PC: %s", st.active.empty() ? std::string(i18n::T("이 PC")) : base::PeerText(st.active));
  term::Printf("이 PC 모니터: %s", DesktopText(p_.screens.Monitors()));
  for (const auto& l : LayoutPicture()) term::Plain("  " + l);

  if (const int64_t last = p_.ctrl.LastInput(); last != 0) {
    const int64_t stalled = p_.health.Restarts();
    const std::string health =
        stalled > 0 ? i18n::Tf("정상 (멈춰서 %d번 다시 시작함)", stalled) : std::string(i18n::T("정상"));
    const double ago = static_cast<double>(std::max<int64_t>(0, settings::UnixNow() - last)) / 1e9;
    term::Printf("이 PC 입력 감지: %s — 마지막 감지 %.0f초 전", health, ago);
  } else {
    term::Printf("이 PC 입력 감지: 아직 감지된 입력 없음 (마우스를 움직인 뒤 다시 '상태'를 입력해 보세요)");
  }
  // Without the permission nothing a peer sends reaches this desktop; the
  // warning at the refusal may long have scrolled away.
  if (p_.permission.InjectionRefused()) {
    term::Printf(
        "원격 입력: 허락하지 않음 (다른 PC의 입력을 받을 수 없습니다. 다시 시도하려면 KestrelPass를 다시 실행하세요)");
  }

  std::vector<core::RemoteInfo> rows = std::move(st.remotes);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (rows.empty()) {
    term::Printf("연결된 PC가 없습니다. 다른 PC에서 연결 명령어를 입력하거나, 여기에 '연결 <IP 주소>'를 입력하세요.");
    return;
  }
  std::vector<int64_t> rtts;
  for (const auto& r : rows) {
    const link::LinkRef l = p_.links.Find(r.id);
    rtts.push_back(l ? l->RTT() : 0);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const core::RemoteInfo& r = rows[i];
    const std::string place = r.auto_side
                                  ? std::string(i18n::T("위치 아직 정하지 않음(처음 계속 미는 쪽으로 자동 결정)"))
                                  : geom::Place{r.side, r.align}.Beside();
    const std::string ping = rtts[i] > 0 ? i18n::Decimal(static_cast<double>(rtts[i] / 1000) / 1000.0, 1) + " ms"
                                         : std::string(i18n::T("측정 중"));
    term::Printf("  - %s: %s, 화면 %s, %s, 왕복 지연 %s", base::PeerText(r.name), place, DesktopText(r.desk),
                 r.accept_input ? i18n::T("제어 가능") : i18n::T("제어 허용 안 함"), ping);
  }
}

std::vector<std::string> StatusLines::LayoutPicture() {
  const geom::Desktop local = p_.screens.Monitors();
  return LayoutPictureOf(local, p_.ctrl.Status().remotes, p_.o.OS);
}

void StatusLines::PrintConnected(const proto::Intro& peer, geom::Place place, bool undecided) {
  ConnectedInfo info;
  info.name = peer.name;
  info.os_name = peer.os_name.empty() ? settings::OsKorean(peer.os) : peer.os_name;
  info.desk = geom::Desktop(peer.monitors);
  info.accepts = peer.accept_input;
  info.place = place;
  info.undecided = undecided;
  info.picture = LayoutPicture();
  info.side_cmd =
      SideCmdText(static_cast<int>(p_.links.Count()), peer.name, ExampleSideWord(undecided ? geom::None : place.side));
  term::Plain(ConnectedText(info));
  UpdateTitle();
}

void StatusLines::UpdateTitle() {
  if (!p_.title.CanSetTitle()) return;
  std::vector<std::string> names;
  for (const link::LinkRef& l : p_.links.All()) names.push_back(l->Shown());
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    const std::string code = p_.settings.TypedCode();
    p_.title.SetTitle(code.empty() ? std::string(i18n::T("KestrelPass — 연결 대기 중"))
                                   : i18n::Tf("KestrelPass — 연결 대기 중 (연결 코드 %s)", code));
    return;
  }
  std::string joined;
  for (const auto& nm : names) joined += (joined.empty() ? "" : ", ") + nm;
  p_.title.SetTitle(i18n::Tf("KestrelPass — 연결됨: %s", joined));
}

}  // namespace app::status
