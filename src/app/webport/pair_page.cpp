// The pairing page, its code check and the choice of what the page offers.
// The page's script (web/pair.js, served as a file of its own under a policy
// that runs only same-origin scripts) moves between the four code keys,
// checks the code and copies the command line. Without it the page still
// works: the code goes in a plain form post and the answer is a page with
// the command line for the visitor's system.
#include <nlohmann/json.hpp>

#include "app/webport/exchange.h"
#include "app/webport/web_server.h"
#include "assets/files.h"
#include "assets/icon.h"
#include "base/format.h"
#include "i18n/numbers.h"
#include "netx/codes.h"
#include "term/term.h"

namespace app::webport {

namespace {

// Equal texts, compared without an early exit on the first difference.
bool SameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// `wait`: the seconds before this computer takes a code from the visitor
// again (0: it takes one now); the page's script holds its keys that long
// and then asks again.
std::string JsonError(std::string_view text, int64_t wait = 0) {
  nlohmann::json doc{{"error", std::string(text)}};
  if (wait > 0) doc["wait"] = wait;
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whole seconds of `d`, at least 1.
int64_t SecondsOf(base::Duration d) { return std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(d).count()); }

constexpr std::string_view kPairStyle = R"(
:root{color-scheme:light dark;--bg:#f6efe6;--card:#fffaf4;--ink:#2b211c;--muted:#7a6a5f;--line:#e6d8c8;
--brand1:#c8553d;--brand2:#e08a4f;--ok:#2f7d4f;--bad:#b3261e}
@media (prefers-color-scheme:dark){:root{--bg:#1d1714;--card:#29211d;--ink:#f3e9df;--muted:#b7a596;--line:#42362f;
--ok:#6cc48f;--bad:#ff8a80}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:16px/1.5 system-ui,-apple-system,"Segoe UI","Apple SD Gothic Neo","Malgun Gothic","Noto Sans CJK KR",sans-serif}
main{max-width:440px;margin:0 auto;padding:24px 16px}
header{display:flex;align-items:center;gap:8px;font-weight:700;color:var(--brand1)}
.over{margin:28px 0 0;color:var(--muted);font-size:14px}
h1{margin:4px 0 20px;font-size:28px;word-break:break-word}
.note{padding:14px 16px;border-radius:12px;background:var(--card);border:1px solid var(--line)}
.note.ok{color:var(--ok)}
label.lab{display:block;font-weight:600;margin-bottom:8px}
.slots{display:flex;gap:10px}
input.slot{flex:1;min-width:0;height:72px;font-size:40px;text-align:center;border-radius:14px;
border:2px solid var(--line);border-bottom-width:5px;background:var(--card);color:var(--ink)}
input.slot:focus{outline:none;border-color:var(--brand1)}
input.slot:disabled{border-style:dashed;opacity:.6;cursor:not-allowed}
@media (max-width:420px){input.slot{height:64px}}
.hint{color:var(--muted);font-size:14px;margin:8px 0 16px}
fieldset{border:0;padding:0;margin:0}
legend{font-weight:600;margin-bottom:8px}
button.choice{display:block;width:100%;text-align:left;padding:14px 16px;margin:0 0 10px;border-radius:14px;
border:1px solid var(--line);background:var(--card);color:var(--ink);font:inherit;cursor:pointer}
button.choice b{display:block}
button.choice small{color:var(--muted)}
button.primary{background:linear-gradient(135deg,var(--brand1),var(--brand2));color:#fff;border:0}
button.primary small{color:#fff3ea}
button.choice:disabled{opacity:.55;cursor:default}
.msg{min-height:1.5em;margin:12px 0}
.msg.ok{color:var(--ok)}
.msg.bad{color:var(--bad)}
.term{border-radius:10px;overflow:hidden;border:1px solid var(--line);margin:12px 0}
.term .bar{padding:6px 10px;background:#e9e4df;color:#333;font-size:13px;text-align:center}
.term.win .bar{background:#1f1f1f;color:#ddd;text-align:left}
.term .line{display:flex;align-items:flex-start;gap:8px;padding:12px;background:#fff}
.term.win .line{background:#0c0c0c}
.term .copy{flex:none;display:inline-grid;padding:2px 10px;border-radius:6px;border:1px solid var(--line);
background:var(--card);color:var(--ink);font:13px monospace;cursor:pointer}
.term .copy>span{grid-area:1/1;text-align:center}
.term .copy>span:not(.on){visibility:hidden}
.offscreen{position:fixed;left:-9999px;top:0;opacity:0}
.term pre{flex:1;min-width:0;margin:0;color:#111;white-space:pre-wrap;overflow-wrap:anywhere}
.term.win pre{color:#ccc}
.term .prompt{user-select:none}
#cmdText{user-select:all}
.light{display:inline-block;width:10px;height:10px;border-radius:50%;margin-right:4px}
ol.steps{padding-left:1.4em}
kbd{border:1px solid var(--line);border-bottom-width:2px;border-radius:5px;padding:0 5px;background:var(--card)}
@media (prefers-reduced-motion:reduce){*{transition:none!important}}
)";

// Only this page's own script runs; everything else stays inline and
// inert. The page's JSON block is data, not script.
constexpr std::string_view kPairPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
    "connect-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

// The words the page's script shows, by the script's keys.
constexpr std::pair<std::string_view, std::string_view> kPairWords[] = {
    {"checking", i18n::Key("확인하는 중…")},
    {"failed", i18n::Key("연결하지 못했습니다")},
    {"copied", i18n::Key("복사했습니다. 붙여넣으면 연결됩니다.")},
    {"paste", i18n::Key("아래 한 줄을 붙여넣으면 연결됩니다.")},
    {"run", i18n::Key("확인했습니다. 이 컴퓨터의 KestrelPass를 실행하세요.")},
    {"copyOK", i18n::Key("복사됨")},
    {"copyFail", i18n::Key("복사 실패")},
    {"copy", i18n::Key("복사")},
    {"again", i18n::Key("이제 다시 입력할 수 있습니다. 그 컴퓨터 화면에 보이는 연결 코드를 입력하세요.")},
};

// JSON to place inside the page: "<" never appears raw, so no text in it
// can close the block it stands in.
std::string InertJson(const nlohmann::json& doc) {
  const std::string text = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

void WebServer::servePairScript(Exchange& x) {
  const auto file = assets::File("pair.js");
  if (!file) return x.Text(404, "KestrelPass\n");
  x.Reply(200, "text/javascript; charset=utf-8", *file, {std::string(kPairPolicy)});
}

WebServer::PairChoice WebServer::pairChoice(const Exchange& x) const {
  const std::string base = webBase(x.host);
  const std::string suffix = x.lang.Code() == i18n::Current().Code() ? std::string() : "/" + x.lang.Code();
  const std::string os = VisitorOS(x.ua);
  // The commands stop when the download fails: a partial file never runs.
  auto curl = [&](std::string_view variant) {
    return "curl -fo kp " + base + std::string(variant) + suffix + " && sh kp";
  };
  auto irm = [&](std::string_view variant) { return "iex(irm " + base + std::string(variant) + suffix + ")"; };
  if (os == "darwin" && host_.CanServe("darwin")) return {"mac", curl(""), curl("/i")};
  if (os == "windows" && host_.CanServe("windows")) return {"win", irm(""), irm("/i")};
  if (os == "linux" && host_.CanServe("linux")) return {"linux", curl(""), curl("/i")};
  return {"other", "", ""};
}

void WebServer::servePairPage(Exchange& x) {
  const auto running = host_.RunningAt(x.ip);
  PairView view;
  view.mode = "code";
  if (!running.first.empty()) {
    view.mode = running.second ? "linked" : "app";
    if (!running.second) {
      host_.Spawn("invite", [this, id = running.first, ip = x.ip](std::stop_token st) {
        auto needs = host_.InvitePeer(st, id);
        if (!needs) {
          term::Debugf("웹 브라우저로 연 %s의 KestrelPass에 코드 입력 창을 띄우지 못함: %v", ip, needs.error());
        } else if (*needs) {
          term::Debugf("웹 브라우저로 연 %s의 KestrelPass에 코드 입력 창을 띄우지 못함: %v", ip, "needs code");
        }
      });
    }
  }
  const PairChoice choice = pairChoice(x);
  view.kind = choice.kind;
  view.once = choice.once;
  view.install = choice.install;
  x.Reply(200, "text/html; charset=utf-8", pairPage(x.lang, view), {std::string(kPairPolicy)});
}

void WebServer::servePair(Exchange& x) {
  // A browser without script posts the form; a script posts JSON.
  const bool form = x.req.Header("content-type").starts_with("application/x-www-form-urlencoded");
  auto fail = [&](std::string_view text, int64_t wait = 0) {
    if (!form) return x.Reply(400, "application/json; charset=utf-8", JsonError(text, wait));
    const PairChoice choice = pairChoice(x);
    PairView view{"code", choice.kind, "", std::string(text), true, choice.once, choice.install};
    x.Reply(400, "text/html; charset=utf-8", pairPage(x.lang, view), {std::string(kPairPolicy)});
  };
  if (x.req.method != "POST") return fail(x.lang.T("잘못된 요청입니다"));

  std::string code;
  std::string how = "inst";
  if (form) {
    if (auto values = ParseForm(x.req.body)) {
      // The four keys post one digit each, in order.
      for (const auto& [name, value] : *values) {
        if (name == "code") code += value;
      }
      if (FirstValue(*values, "how") == "once") how = "once";
    }
  } else {
    const auto doc = nlohmann::json::parse(x.req.body, nullptr, false);
    if (doc.is_object() && doc.contains("code") && doc["code"].is_string()) code = doc["code"].get<std::string>();
  }

  // Checked, compared and counted in one step: parallel posts from one
  // address are compared no more often than the bound allows.
  const std::string typed = netx::NormalizeCode(code);
  const WebHost::CodeCheck check = host_.TryCode(x.ip, i18n::Tf("%s 웹 브라우저", x.ip), [&](const std::string& own) {
    return netx::IsCode(typed) && !own.empty() && SameSecret(typed, own);
  });
  // The visitor is told for how long this computer takes no code from its
  // address, in the seconds its own table gives.
  const std::string name = base::StripControl(host_.Name());
  auto refused = [&](base::Duration left) {
    return x.lang.Tf(
        "잘못된 코드가 여러 번 입력되어 '%s'이(가) %s 동안 여기서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
        "입력하세요.",
        name, i18n::Seconds(SecondsOf(left), x.lang));
  };
  // A throttled address is answered at once and counts nothing more.
  if (check.result == WebHost::CodeCheck::kBlocked) return fail(refused(check.left), SecondsOf(check.left));
  if (check.result == WebHost::CodeCheck::kClosed) {
    // Whoever pairs for real is told what helps: a new code on that computer.
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(check.left).count();
    return fail(
        x.lang.Tf("잘못된 코드가 너무 많이 입력되어 지금 코드로는 연결할 수 없습니다. 그 컴퓨터에서 새 코드를 만들어 "
                  "입력하거나 %s 뒤에 다시 하세요.",
                  i18n::Minutes(minutes, x.lang)));
  }
  if (check.result != WebHost::CodeCheck::kRight) {
    clock_.Sleep(x.Stop(), timing_.bad_code);
    const bool blocked = check.left > base::Duration::zero();
    const int64_t wait = blocked ? SecondsOf(check.left) : 0;
    // What the visitor does next comes last: the new code, once this
    // computer takes codes from it again.
    if (check.renewed && blocked) {
      return fail(x.lang.Tf("코드가 맞지 않습니다. 잘못된 코드가 여러 번 입력되어 '%s'이(가) 연결 코드를 새로 "
                            "만들었습니다. %s 동안은 여기서 보내는 코드를 받지 않으니, 그 뒤에 그 화면에 보이는 새 "
                            "코드를 입력하세요.",
                            name, i18n::Seconds(wait, x.lang)),
                  wait);
    }
    if (check.renewed) {
      return fail(
          x.lang.Tf("코드가 맞지 않습니다. 잘못된 코드가 여러 번 입력되어 '%s'이(가) 연결 코드를 새로 "
                    "만들었습니다. 그 화면에 보이는 새 코드를 입력하세요.",
                    name));
    }
    if (blocked) return fail(std::string(x.lang.T("코드가 맞지 않습니다.")) + " " + refused(check.left), wait);
    return fail(x.lang.T("코드가 맞지 않습니다"));
  }

  (void)passes_.Issue(x.ip);
  term::Debugf("%s 웹 브라우저에서 연결 코드를 확인함(10분 동안 쓸 수 있는 허가를 내 줌)", x.ip);
  // The code crossed the network in plain text: it is not used again.
  host_.RenewCode(i18n::Tf("%s 웹 브라우저", x.ip));
  if (!form) return x.Reply(200, "application/json; charset=utf-8", R"({"ok":true})");
  const PairChoice choice = pairChoice(x);
  PairView view{"done",      choice.kind,   how == "once" ? choice.once : choice.install, "", false,
                choice.once, choice.install};
  view.note = choice.kind == "other" ? std::string(x.lang.T("확인했습니다. 이 컴퓨터의 KestrelPass를 실행하세요."))
                                     : std::string(x.lang.T("아래 한 줄을 붙여넣으면 연결됩니다."));
  x.Reply(200, "text/html; charset=utf-8", pairPage(x.lang, view), {std::string(kPairPolicy)});
}

namespace {

// The program's own icon, drawn in the page rather than fetched: the page
// stands alone, and the icon is the same the visitor will see on the
// program's window. A name beside it says what it is, so it is hidden from
// screen readers.
std::string Logo() {
  std::string svg = assets::IconSVG();
  if (const auto at = svg.find("<svg "); at != std::string::npos) {
    svg.insert(at + 5, "class=\"logo\" width=\"22\" height=\"22\" aria-hidden=\"true\" ");
  }
  while (!svg.empty() && (svg.back() == '\n' || svg.back() == ' ')) svg.pop_back();
  return svg;
}

}  // namespace

std::string VisitorOS(std::string_view lower_ua) {
  auto has = [&](std::string_view s) { return lower_ua.find(s) != std::string_view::npos; };
  if (has("windows")) return "windows";
  if (has("macintosh") || has("mac os")) return "darwin";
  if (has("cros") || has("android")) return "";
  if (has("linux") || has("x11")) return "linux";
  return "";
}

namespace {

// The terminal panel in the look of the visitor's system, holding `command`,
// and the numbered steps that use it. `for_script`: hidden until the page's
// script fills it after a right code, with a copy button.
std::string Terminal(const i18n::Lang& lang, std::string_view kind, std::string_view command, bool for_script) {
  auto t = [&](std::string_view ko) { return HtmlEscape(lang.T(ko)); };
  const std::string term = t(i18n::Key("터미널"));
  std::string classes = "term mac", bar, prompt = "%", step1 = "<kbd>⌘</kbd>+<kbd>Space</kbd> → " + term,
              step2 = "<kbd>⌘</kbd>+<kbd>V</kbd>";
  if (kind == "mac") {
    bar =
        "<span class=\"light\" style=\"background:#ff5f57\"></span><span class=\"light\" "
        "style=\"background:#febc2e\"></span><span class=\"light\" style=\"background:#28c840\"></span> " +
        term;
  } else if (kind == "linux") {
    classes = "term mac linux";
    bar = term + " ✕";
    prompt = "$";
    step1 = "<kbd>Ctrl</kbd>+<kbd>Alt</kbd>+<kbd>T</kbd> → " + term;
    step2 = "<kbd>Ctrl</kbd>+<kbd>Shift</kbd>+<kbd>V</kbd>";
  } else {
    classes = "term win";
    bar = "▶ Windows PowerShell <span style=\"float:right\">─ ☐ ✕</span>";
    prompt = HtmlEscape("PS C:\\>");
    step1 = "<kbd>Win</kbd>+<kbd>X</kbd> → " + term;
    step2 = "<kbd>Ctrl</kbd>+<kbd>V</kbd>";
  }
  const std::string hidden = for_script ? " hidden" : "";
  // The copy button stands beside the command, never in its lines: a line
  // beside a floating button could end under it. The command breaks at its
  // blanks, and a click on it selects the command alone, without the prompt
  // sign or the button's word, for a visitor who copies it by hand.
  std::string h = "<div id=\"cmd\" class=\"" + classes + "\"" + hidden + "><div class=\"bar\">" + bar +
                  "</div><div class=\"line\"><pre><span class=\"prompt\">" + prompt + "</span> <span id=\"cmdText\">" +
                  HtmlEscape(command) + "</span></pre>";
  // The button holds its three words in one place, only one of them seen,
  // so that it is as wide as the widest and never moves the command.
  if (for_script) {
    h += "<button type=\"button\" class=\"copy\" id=\"copy\"><span class=\"on\" data-word=\"copy\">" +
         t(i18n::Key("복사")) + "</span><span data-word=\"copyOK\">" + t(i18n::Key("복사됨")) +
         "</span><span data-word=\"copyFail\">" + t(i18n::Key("복사 실패")) + "</span></button>";
  }
  h += "</div></div>";
  h += "<ol id=\"steps\" class=\"steps\"" + hidden + "><li>" + step1 + "</li><li>" + step2 +
       "</li><li><kbd>Enter</kbd></li></ol>";
  return h;
}

}  // namespace

std::string WebServer::pairPage(const i18n::Lang& lang, const PairView& view) {
  auto t = [&](std::string_view ko) { return HtmlEscape(lang.T(ko)); };
  const std::string name = HtmlEscape(host_.Name());
  std::string h;
  h += "<!doctype html><html lang=\"" + HtmlEscape(lang.HTML()) + "\"><head><meta charset=\"utf-8\">";
  h += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  h += "<meta name=\"color-scheme\" content=\"light dark\">";
  h += "<title>" + name + " · KestrelPass</title><style>";
  h += kPairStyle;
  h += "</style></head><body><main><header>" + Logo() + "<span>KestrelPass</span></header>";
  h += "<p class=\"over\">" + t(i18n::Key("연결할 컴퓨터")) + "</p><h1>" + name + "</h1>";
  if (view.mode == "app") {
    h += "<p class=\"note\">🖥 " + t(i18n::Key("이 컴퓨터의 KestrelPass 창에 연결 코드를 입력하세요.")) + "</p>";
    return h + "</main></body></html>";
  }
  if (view.mode == "linked") {
    h += "<p class=\"note ok\">✔ " + t(i18n::Key("이미 연결되어 있습니다.")) + "</p>";
    return h + "</main></body></html>";
  }
  const std::string msg_class = view.error ? "msg bad" : "msg ok";
  const std::string mark = view.note.empty() ? "" : (view.error ? "⚠ " : "✔ ");
  if (view.mode == "done") {
    h += "<p id=\"msg\" class=\"" + msg_class + "\" role=\"status\" aria-live=\"polite\">" + mark +
         HtmlEscape(view.note) + "</p>";
    if (view.kind == "other" || view.command.empty()) return h + "</main></body></html>";
    h += Terminal(lang, view.kind, view.command, false);
    return h + "</main></body></html>";
  }
  // The code form. The language of the page goes with the post, so the
  // answer speaks it too.
  h += "<form id=\"f\" method=\"post\" action=\"/pair/" + HtmlEscape(lang.Code()) + "\" autocomplete=\"off\">";
  h += "<label class=\"lab\" for=\"s0\">" + t(i18n::Key("연결 코드")) + "</label><div class=\"slots\">";
  for (int i = 0; i < 4; ++i) {
    const std::string id = "s" + std::to_string(i);
    h += "<input class=\"slot\" id=\"" + id +
         "\" name=\"code\" inputmode=\"numeric\" pattern=\"[0-9]\" maxlength=\"1\" " + "required aria-label=\"" +
         HtmlEscape(lang.Tf(i18n::Key("%d번째 자리"), static_cast<int64_t>(i + 1))) + "\"" +
         (i == 0 ? " autofocus" : "") + ">";
  }
  h += "</div>";
  h += "<p class=\"hint\">" + t(i18n::Key("연결할 컴퓨터에 표시된 연결 코드 4자리를 입력하세요.")) + "</p>";
  // A code joins the visitor to the whole group, not only to this computer.
  h += "<p class=\"hint\">" + t(i18n::Key("이 코드로 연결하면 그 컴퓨터와 연결된 다른 컴퓨터들과도 모두 연결됩니다.")) +
       "</p>";
  h += "<fieldset><legend>" + t(i18n::Key("연결 방법")) + "</legend>";
  auto button = [&](std::string_view id, std::string_view cls, std::string_view title, std::string_view desc) {
    h += "<button type=\"submit\" class=\"" + std::string(cls) + "\" id=\"" + std::string(id) +
         "\" name=\"how\" value=\"" + std::string(id) + "\"><b>" + t(title) + "</b><small>" + t(desc) +
         "</small></button>";
  };
  if (view.kind == "other") {
    button("inst", "choice primary", i18n::Key("연결"), i18n::Key("코드를 확인합니다"));
  } else {
    button("once", "choice", i18n::Key("설치하지 않고 연결"), i18n::Key("이번 한 번만 연결합니다"));
    button("inst", "choice primary", i18n::Key("설치하고 연결"), i18n::Key("다음부터 자동으로 연결됩니다"));
  }
  h += "</fieldset></form>";
  h += "<p id=\"msg\" class=\"" + msg_class + "\" role=\"status\" aria-live=\"polite\">" + mark +
       HtmlEscape(view.note) + "</p>";
  if (view.kind != "other") h += Terminal(lang, view.kind, "", true);
  // The script's words and commands, as data: the page's policy runs no
  // inline script.
  nlohmann::json words = nlohmann::json::object();
  for (const auto& [key, ko] : kPairWords) words[std::string(key)] = std::string(lang.T(ko));
  const nlohmann::json data = {{"P", {{"os", view.kind}, {"once", view.once}, {"install", view.install}}},
                               {"L", words}};
  h += "<script type=\"application/json\" id=\"pd\">" + InertJson(data) + "</script>";
  h += "<script src=\"/pair.js\" defer></script>";
  return h + "</main></body></html>";
}

}  // namespace app::webport
