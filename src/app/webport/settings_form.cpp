// The settings form for a node without its window: clipboard sharing and
// the side of each linked computer, as a plain form that needs no script.
#include "app/webport/exchange.h"
#include "app/webport/web_server.h"
#include "base/format.h"
#include "geom/place.h"
#include "netx/discovery.h"
#include "term/term.h"

namespace app::webport {

namespace {

// The Korean side word, the key of its translation.
std::string_view SideKey(geom::Side s) {
  if (s == geom::Left) return i18n::Key("왼쪽");
  if (s == geom::Right) return i18n::Key("오른쪽");
  if (s == geom::Top) return i18n::Key("위쪽");
  return i18n::Key("아래쪽");
}

// Rows of the form that a post may change.
constexpr int kFormRows = 32;

constexpr std::string_view kSettingsStyle = R"(
body{margin:0;background:#f2f3f5;color:#222;font:15px/1.5 system-ui,-apple-system,"Segoe UI","Apple SD Gothic Neo","Malgun Gothic","Noto Sans CJK KR",sans-serif}
main{max-width:720px;margin:0 auto;padding:24px 16px}
section{background:#fff;border:1px solid #dde0e4;border-radius:10px;padding:16px;margin:0 0 16px}
h1{margin:0 0 4px;font-size:24px}
h2{margin:0 0 10px;font-size:17px}
table{width:100%;border-collapse:collapse}
th,td{text-align:left;padding:8px 4px;border-bottom:1px solid #eceef1}
.note{color:#777;font-size:13px}
.saved{color:#1e7d3a;font-weight:700}
button{background:#2f6fde;color:#fff;border:0;border-radius:8px;padding:10px 24px;margin:0 0 16px;font:inherit;cursor:pointer}
code{word-break:break-all}
)";

}  // namespace

void WebServer::serveSettings(Exchange& x) {
  if (x.req.method == "POST") return applySettings(x);
  const i18n::Lang& lang = x.lang;
  auto t = [&](std::string_view ko) { return HtmlEscape(lang.T(ko)); };
  std::string h;
  h += "<!doctype html><html lang=\"" + HtmlEscape(lang.HTML()) + "\"><head><meta charset=\"utf-8\">";
  h += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  h += "<title>" + t(i18n::Key("KestrelPass 설정")) + "</title><style>";
  h += kSettingsStyle;
  h += "</style></head><body><main>";
  h += "<h1>" + t(i18n::Key("KestrelPass 설정")) + "</h1>";
  h += "<p class=\"note\">" + HtmlEscape(lang.Tf("이 PC: %s", host_.Name())) + "</p>";
  if (FirstValue(x.req.query, "saved") == "1") h += "<p class=\"saved\">" + t(i18n::Key("✔ 저장했습니다.")) + "</p>";
  h += "<form method=\"post\" action=\"/settings\">";
  h += "<input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(nonce_) + "\">";
  if (host_.HasClipboard()) {
    h += "<section><h2>" + t(i18n::Key("클립보드")) +
         "</h2><label><input type=\"checkbox\" name=\"clip_share\" value=\"1\"";
    if (host_.ClipShareOn()) h += " checked";
    h += "> " + t(i18n::Key("클립보드를 다른 PC와 공유")) + "</label>";
    h += "<p class=\"note\">" + t(i18n::Key("비밀번호 관리 프로그램의 내용은 복사되지 않습니다.")) + "</p></section>";
  }
  h += "<section><h2>" + t(i18n::Key("연결된 PC와 위치")) + "</h2>";
  const std::vector<WebPeer> peers = host_.LinkedPeers();
  if (peers.empty()) {
    h += "<p class=\"note\">" + t(i18n::Key("연결된 PC가 없습니다.")) + "</p>";
  } else {
    h += "<table><tr><th>" + t(i18n::Key("PC 이름")) + "</th><th>" + t(i18n::Key("이 PC 기준 위치")) + "</th><th>" +
         t(i18n::Key("상태")) + "</th></tr>";
    for (size_t i = 0; i < peers.size(); ++i) {
      const WebPeer& p = peers[i];
      const std::string name = HtmlEscape(p.name);
      h += base::Sprintf("<tr><td>%s<input type=\"hidden\" name=\"peer%d\" value=\"%s\"></td>", name, i, name);
      h += base::Sprintf("<td><select name=\"side%d\">", i);
      // A side nobody chose is shown as such, as the console's status says
      // it, not as the side the node put it on for now; posted unchanged,
      // its empty value leaves it unchosen.
      if (!p.side_chosen) {
        h += "<option value=\"\" selected>" + t(i18n::Key("위치 아직 정하지 않음(처음 계속 미는 쪽으로 자동 결정)")) +
             "</option>";
      }
      for (geom::Side s : geom::AllSides) {
        h += "<option value=\"" + s.String() + "\"" + (p.side_chosen && p.side == s ? " selected" : "") + ">" +
             HtmlEscape(lang.T(SideKey(s))) + "</option>";
      }
      h += "</select></td><td>";
      h += p.accepts_input ? t(i18n::Key("제어 가능")) : t(i18n::Key("제어 허용 안 함"));
      h += "</td></tr>";
    }
    h += "</table>";
  }
  h += "</section><button type=\"submit\">" + t(i18n::Key("저장")) + "</button></form>";

  h += "<section><h2>" + t(i18n::Key("다른 컴퓨터 연결")) + "</h2>";
  h += "<p>" + t(i18n::Key("연결 코드:")) + " <b>" + HtmlEscape(host_.Code()) + "</b></p>";
  const settings::JoinCommands cmds = host_.JoinCommandsAt(netx::PrimaryIPv4());
  if (!cmds.unix_cmd.empty()) {
    h += "<p>" + t(i18n::Key("Mac·Linux (터미널):")) + " <code>" + HtmlEscape(cmds.unix_cmd) + "</code></p>";
  }
  if (!cmds.windows_cmd.empty()) {
    h += "<p>Windows (PowerShell): <code>" + HtmlEscape(cmds.windows_cmd) + "</code></p>";
  }
  h += "</section></main></body></html>";
  x.Html(200, h);
}

void WebServer::applySettings(Exchange& x) {
  auto form = ParseForm(x.req.body);
  // The proof is compared in full; a post from a page this server did not
  // make changes nothing.
  if (!form || FirstValue(*form, "token") != nonce_) {
    return x.Text(403, std::string(x.lang.T("다시 시도해 주세요 (화면을 새로 고침하세요).")) + "\n");
  }
  if (host_.HasClipboard()) {
    const bool on = FirstValue(*form, "clip_share") == "1";
    if (on != host_.ClipShareOn()) {
      host_.SetClipShare(on);
      term::Printf("설정 변경: 복사한 글자를 다른 PC와 공유하기 → %s", on ? i18n::T("켜짐") : i18n::T("꺼짐"));
    }
  }
  for (int i = 0; i < kFormRows; ++i) {
    const std::string name = FirstValue(*form, base::Sprintf("peer%d", i));
    if (name.empty()) break;
    const geom::ParsedSide side = geom::ParseSide(FirstValue(*form, base::Sprintf("side%d", i)));
    if (!side.ok) continue;
    if (host_.PlaceText(name) == side.side.String()) continue;
    host_.SetSide(name, side.side);
    term::Printf("설정 변경: '%s'의 위치 → %s", base::PeerText(name), geom::Place{side.side}.Beside());
  }
  x.Reply(303, "text/plain; charset=utf-8", "", {"Location: /settings?saved=1"});
}

}  // namespace app::webport
