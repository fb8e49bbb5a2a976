// The console's reader task, its questions and its commands.
#include "app/console/console.h"

#include <vector>

#include "base/format.h"
#include "base/utf8.h"
#include "geom/place.h"
#include "geom/side.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "netx/codes.h"
#include "term/term.h"

namespace app::console {

namespace {

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    size_t j = i;
    while (j < line.size() && !(line[j] == ' ' || (line[j] >= '\t' && line[j] <= '\r'))) ++j;
    if (j > i) words.emplace_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

bool oneOf(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view x : words) {
    if (w == x) return true;
  }
  return false;
}

}  // namespace

bool Console::Interactive() const { return input_ >= 0; }

void Console::Start(std::stop_token ctx) {
  if (!Interactive()) return;
  // Standard input is the reader's own already; setting it again would drop
  // what an earlier question (the computer's name) left buffered.
  if (input_ != 0) term::SetInput(input_);
  host_.Spawn("console", [this, ctx](std::stop_token st) {
    // Ends with whichever comes first: the run or the node's task group.
    std::stop_source both;
    std::stop_callback a(ctx, [&both] { both.request_stop(); });
    std::stop_callback b(st, [&both] { both.request_stop(); });
    Loop(both.get_token());
  });
}

void Console::Ask(std::string prompt, std::function<void(std::string)> answer,
                  std::function<bool(std::string_view)> takes, std::string key) {
  bool first = false;
  std::string shown;
  {
    std::lock_guard lock(mu_);
    pending_.push_back(Question{std::move(prompt), std::move(answer), std::move(takes), std::move(key)});
    first = pending_.size() == 1;
    if (first) {
      shown = pending_.front().prompt;
      front_shown_ = true;
    }
    closed_.clear();
  }
  if (first) term::Printf("❓ %s", shown);
}

void Console::AskNow(std::string key, std::string prompt, std::function<void(std::string)> answer,
                     std::function<bool(std::string_view)> takes) {
  std::string shown = prompt;
  {
    std::lock_guard lock(mu_);
    if (!key.empty()) std::erase_if(pending_, [&](const Question& q) { return q.key == key; });
    pending_.push_front(Question{std::move(prompt), std::move(answer), std::move(takes), std::move(key)});
    front_shown_ = true;
    closed_.clear();
  }
  term::Printf("❓ %s", shown);
}

void Console::Withdraw(const std::string& key, const std::string& said, std::string later) {
  std::string next;
  {
    std::lock_guard lock(mu_);
    if (!key.empty()) {
      for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].key != key) continue;
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        if (i == 0) front_shown_ = false;
        break;
      }
    }
    if (!said.empty() && !front_shown_ && !pending_.empty()) {
      next = pending_.front().prompt;
      front_shown_ = true;
    }
    if (!later.empty()) closed_ = std::move(later);
  }
  if (!said.empty()) term::Printf("%s", said);
  if (!next.empty()) term::Printf("❓ %s", next);
}

size_t Console::Pending() {
  std::lock_guard lock(mu_);
  return pending_.size();
}

void Console::Loop(std::stop_token ctx) {
  for (;;) {
    auto line = term::ReadLine(ctx);
    if (!line) {
      // Ctrl+D at the start of a line reads as the end of a terminal's
      // input, and the terminal gives the next line all the same. A closed
      // or empty input (a service manager's) ends the reading; the node
      // runs on.
      if (line.error().Is(term::kErrEndOfInput) && !ctx.stop_requested() && term::InputIsLiveTerminal()) continue;
      if (!ctx.stop_requested() && !line.error().Is(term::kErrEndOfInput)) term::Debugf("console: %v", line.error());
      return;
    }
    if (line->size() > kMaxConsoleLine) {
      term::Debugf("console: a line of %d bytes ends the console", static_cast<int64_t>(line->size()));
      return;
    }
    if (ctx.stop_requested()) return;
    handle(ctx, std::move(*line));
  }
}

void Console::handle(std::stop_token ctx, std::string line) {
  std::optional<Question> q;
  std::string next;
  {
    std::lock_guard lock(mu_);
    // A line that is no answer to the open question (a command typed while a
    // code question nobody asked for waits) is a command.
    if (!pending_.empty() && (!pending_.front().takes || pending_.front().takes(line))) {
      q.emplace(std::move(pending_.front()));
      pending_.pop_front();
      front_shown_ = false;
    }
  }
  if (!q) {
    Command(ctx, line);
    return;
  }
  if (q->fn) q->fn(std::move(line));
  // The question waiting behind it comes back, unless the answer has
  // withdrawn it (or shown it) meanwhile.
  {
    std::lock_guard lock(mu_);
    if (!front_shown_ && !pending_.empty()) {
      next = pending_.front().prompt;
      front_shown_ = true;
    }
  }
  if (!next.empty()) term::Printf("❓ %s", next);
}

bool Console::answerWord(std::string_view word) {
  const std::string w = base::utf8::LowerASCII(std::string(base::utf8::TrimSpace(word)));
  const std::string yes = base::utf8::LowerASCII(std::string(i18n::T("예")));
  return w == "예" || w == "y" || w == "yes" || w == "ㅇ" || w == yes;
}

void Console::Command(std::stop_token ctx, std::string_view line) {
  const std::vector<std::string> words = splitWords(line);
  if (words.empty()) return;
  const std::string cmd = base::utf8::LowerASCII(words[0]);
  if (oneOf(cmd, {"q", "quit", "exit", "종료"})) {
    if (o_.Quit) o_.Quit();
  } else if (oneOf(cmd, {"s", "status", "상태"})) {
    host_.PrintStatus();
  } else if (oneOf(cmd, {"?", "h", "help", "도움말"})) {
    term::Plain(HelpText());
  } else if (oneOf(cmd, {"clip", "클립보드"})) {
    const std::optional<bool> on = words.size() > 1 ? OnOff(words[1]) : std::nullopt;
    if (!on) {
      term::Printf("사용법: 클립보드 켬 / 클립보드 끔   (복사한 글자를 다른 PC와 공유하기)");
    } else if (clipboard_.Clipboard() == nullptr) {
      term::Printf("이 PC에서는 클립보드 공유를 쓸 수 없습니다.");
      // A library that is not installed is named with its package, which
      // the user can do something about.
      if (const std::string why = clipboard_.NoClipboardReason(); !why.empty()) term::Printf("%s", why);
    } else {
      host_.SetClipShare(*on);
      term::Printf("복사한 글자를 다른 PC와 공유하기: %s", OnOffText(*on));
    }
  } else if (oneOf(cmd, {"join", "connect", "연결"})) {
    if (words.size() < 2) {
      term::Printf("사용법: 연결 <IP 주소>   예) 연결 192.168.0.10");
      return;
    }
    term::Printf("%s에 연결하는 중...", base::StripControl(words[1]));
    host_.Spawn("console join", [this, ctx, address = words[1]](std::stop_token st) {
      std::stop_source both;
      std::stop_callback a(ctx, [&both] { both.request_stop(); });
      std::stop_callback b(st, [&both] { both.request_stop(); });
      dial_.Join(both.get_token(), address);
    });
  } else if (oneOf(cmd, {"side", "layout", "배치"})) {
    place(words);
  } else if (oneOf(cmd, {"code", "코드"})) {
    if (words.size() > 1 && oneOf(base::utf8::LowerASCII(words[1]), {"new", "새로", "새"})) {
      host_.NewCode();
      return;
    }
    const std::string code = settings_.TypedCode();
    if (code.empty()) {
      // A one-time run joins with the other computer's code; it has none.
      term::Printf("한 번만 실행하는 동안에는 이 PC의 연결 코드가 없습니다. 다른 PC의 연결 코드를 입력해 연결하세요.");
      return;
    }
    term::PrintMasked(i18n::Tf("연결 코드: %s", code), i18n::Tf("연결 코드: %s", "****"));
    if (const base::Duration closed = host_.CodeClosedFor(); closed > base::Duration::zero()) {
      term::Printf("   지금 코드로는 %s 더 연결을 받지 않습니다. 새 코드를 만들려면 '코드 새로'를 입력하세요.",
                   i18n::Minutes(std::chrono::ceil<std::chrono::minutes>(closed).count()));
    }
  } else if (oneOf(cmd, {"home", "복귀"})) {
    // Coming home prints its own line; staying home says so.
    if (!ctrl_.Remote()) {
      term::Printf("커서가 이미 이 PC에 있습니다.");
      return;
    }
    ctrl_.ReturnHome();
  } else if (oneOf(cmd, {"settings", "설정"})) {
    const std::string form = base::Sprintf("http://127.0.0.1:%d/settings", host_.PeerPort());
    browser_.OpenURL(form);
    term::Printf("설정 화면을 엽니다: %s (브라우저가 안 열리면 이 주소를 직접 입력하세요)", form);
  } else if (answerWord(line)) {
    // An answer typed once its question has closed (the other computer
    // withdrew its request, say): the user hears that it went nowhere.
    std::string closed;
    {
      std::lock_guard lock(mu_);
      closed = closed_;
    }
    if (closed.empty()) closed = std::string(i18n::T("✖ 지금 답할 질문이 없습니다."));
    term::Printf("%s", closed);
  } else if (netx::IsCode(line) && host_.SayCodesRefused()) {
    // A code typed while the other computer refuses codes from here: its
    // question comes back once the refusal ends, and the user hears when.
  } else {
    term::Printf("알 수 없는 명령어입니다. '도움말'을 입력해 보세요.");
  }
}

void Console::place(const std::vector<std::string>& words) {
  if (words.size() < 2) {
    term::Printf(
        "사용법: 배치 <방향>  또는  배치 <PC 이름> <방향>   방향은 왼쪽·오른쪽·위·아래 중 하나   예) 배치 왼쪽");
    return;
  }
  const geom::ParsedSide side = geom::ParseSide(words.back());
  if (!side.ok) {
    term::Printf("방향은 왼쪽, 오른쪽, 위, 아래 중 하나로 입력하세요.   예) 배치 왼쪽");
    return;
  }
  std::string typed;
  for (size_t i = 1; i + 1 < words.size(); ++i) typed += (typed.empty() ? "" : " ") + words[i];
  auto [name, message] = ResolveNameOf(ctrl_.Status().remotes, typed);
  if (!message.empty()) {
    term::Printf("%s", message);
    return;
  }
  const std::string shown = base::StripControl(name);
  if (host_.SetPlace(name, geom::Place{side.side, geom::AlignCenter})) {
    term::Printf("'%s'을(를) %s에 배치했습니다. '%s'에도 알렸습니다.", shown, geom::Place{side.side}.Beside(), shown);
    for (const auto& l : host_.LayoutPicture()) term::Plain("  " + l);
  } else {
    term::Printf("'%s'은(는) 지금 연결되어 있지 않지만, 다음 연결부터 %s에 배치됩니다.", shown,
                 geom::Place{side.side}.Beside());
  }
}

}  // namespace app::console
