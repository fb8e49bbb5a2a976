#include "app/pairing/typed_codes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "app/settings/texts.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "netx/netx_errors.h"

namespace app::pairing {

namespace {

// Said when the other computer has started to refuse the codes typed here,
// with the seconds until it takes them again: its rule is a sliding window,
// so that time is often less than a minute. The wrong codes were typed here,
// not on that computer.
constexpr std::string_view kRefusedText = i18n::Key(
    "✖ 잘못된 연결 코드가 여러 번 입력되어 '%s'이(가) %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 "
    "묻겠습니다.");
// Said when the codes typed here have made the other computer replace its
// code (it does so after kRotateAfter wrong codes).
constexpr std::string_view kRenewedText = i18n::Key(
    "✖ 연결 코드가 올바르지 않습니다. '%s'에 잘못된 연결 코드가 %d번 입력되어 그 컴퓨터가 연결 코드를 새로 "
    "만들었습니다. 그 화면에 보이는 새 코드를 입력하세요.");
// Said when the codes typed here have made the other computer replace its
// code and refuse codes from here for a while, both at once: what to do
// next (type the new code, once asked again) comes last.
constexpr std::string_view kRenewedRefusedText = i18n::Key(
    "✖ 연결 코드가 올바르지 않습니다. '%s'에 잘못된 연결 코드가 %d번 입력되어 그 컴퓨터가 연결 코드를 새로 "
    "만들었고, %s 동안 이 PC에서 보내는 코드를 받지 않습니다. 그 뒤에 다시 물으면 그 화면에 보이는 새 코드를 "
    "입력하세요.");
// The prompt's message for a wrong code.
constexpr std::string_view kWrongMessage = i18n::Key("코드가 맞지 않습니다. 다시 확인해 주세요");
// Most computers whose codes are counted here; past it the counts start
// again rather than grow.
constexpr size_t kMaxHosts = 256;

// The key of the bookkeeping for `host`: scans and direct attempts are
// counted apart, as the other computer counts them.
std::string refusalKey(const std::string& host, CodeAttempt kind) {
  return kind == CodeAttempt::kScan ? "scan:" + host : host;
}

// The line for a wrong code that made the other computer replace its code
// (`renewed`) or refuse codes from here until `until`, or both.
std::string newsText(const std::string& shown, bool renewed, std::optional<base::TimePoint> until,
                     base::TimePoint now) {
  if (renewed && until) return i18n::Tf(kRenewedRefusedText, shown, kRotateAfter, SecondsLeft(*until, now));
  if (until) return RefusedText(shown, *until, now);
  return i18n::Tf(kRenewedText, shown, kRotateAfter);
}

}  // namespace

std::string SecondsLeft(base::TimePoint until, base::TimePoint now) {
  return i18n::Seconds(std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(until - now).count()));
}

uint64_t TypedCodes::Typed(const std::string& host) {
  if (latest_.size() >= kMaxHosts && !latest_.contains(host)) latest_.clear();
  latest_[host] = ++tickets_;
  return tickets_;
}

TypedCodes::Verdict TypedCodes::Failed(const std::string& host, uint64_t ticket, const base::Error& err,
                                       base::TimePoint now) {
  Verdict v;
  auto it = latest_.find(host);
  v.latest = it != latest_.end() && it->second == ticket;
  if (v.latest) latest_.erase(it);
  v.bad_code = err.Is(netx::kErrBadCode);
  if (v.bad_code) {
    if (wrong_codes_.size() >= kMaxHosts && !wrong_codes_.contains(host)) wrong_codes_.clear();
    v.renewed = ++wrong_codes_[host] % kRotateAfter == 0;
    v.until = noteBad(refusalKey(host, CodeAttempt::kDirect), kMaxFailsPerIP, now);
  } else {
    v.until = RefusalBehind(host, err, now);
  }
  return v;
}

void TypedCodes::Linked(const std::string& host, uint64_t ticket) {
  wrong_codes_.erase(host);
  if (auto it = latest_.find(host); it != latest_.end() && it->second == ticket) latest_.erase(it);
}

std::optional<base::TimePoint> TypedCodes::ScanMissed(const std::string& host, base::TimePoint now) {
  return noteBad(refusalKey(host, CodeAttempt::kScan), kMaxScanMissesPerIP, now);
}

std::optional<base::TimePoint> TypedCodes::noteBad(const std::string& key, size_t limit, base::TimePoint now) {
  prune(now);
  auto& times = bad_codes_[key];
  times.push_back(now);
  if (times.size() < limit) return std::nullopt;
  // The other computer counted each wrong code before it answered, so its
  // refusal ends no later than the oldest of the last `limit` answers here
  // turns kFailWindow old.
  const base::TimePoint end = times[times.size() - limit] + kFailWindow;
  refused_until_[key] = end;
  return end;
}

void TypedCodes::prune(base::TimePoint now) {
  for (auto& [_, times] : bad_codes_) std::erase_if(times, [&](base::TimePoint t) { return now - t >= kFailWindow; });
  std::erase_if(bad_codes_, [](const auto& kv) { return kv.second.empty(); });
  std::erase_if(refused_until_, [&](const auto& kv) { return now >= kv.second; });
}

std::optional<base::TimePoint> TypedCodes::RefusalBehind(const std::string& host, const base::Error& err,
                                                         base::TimePoint now) {
  if (auto until = RefusedUntil(host, CodeAttempt::kDirect, now)) return until;
  // Closed without a word: what a computer does to every connection from an
  // address it blocks.
  if (!err.Is(netx::kErrClosed) && err.Errno() != ECONNRESET && err.Errno() != EPIPE) return std::nullopt;
  const std::string key = refusalKey(host, CodeAttempt::kDirect);
  auto it = bad_codes_.find(key);
  if (it == bad_codes_.end() || it->second.empty() || now - it->second.back() >= kFailWindow) return std::nullopt;
  // Any kMaxFailsPerIP wrong codes that block this computer include the
  // newest answered here or an older one, so the block ends when that one
  // is a window old, unless still more wrong codes came since.
  const base::TimePoint end = it->second.back() + kFailWindow;
  refused_until_[key] = end;
  return end;
}

std::optional<base::TimePoint> TypedCodes::RefusedUntil(const std::string& host, CodeAttempt kind,
                                                        base::TimePoint now) {
  auto it = refused_until_.find(refusalKey(host, kind));
  if (it == refused_until_.end()) return std::nullopt;
  if (now >= it->second) {
    refused_until_.erase(it);
    return std::nullopt;
  }
  return it->second;
}

std::vector<std::pair<std::string, base::TimePoint>> TypedCodes::Refusals(base::TimePoint now) {
  std::vector<std::pair<std::string, base::TimePoint>> out;
  for (const auto& [key, until] : refused_until_) {
    // Scans are refused apart, and say nothing: the user typed no code.
    if (until > now && !key.starts_with("scan:")) out.emplace_back(key, until);
  }
  return out;
}

AnswerWords WordsFor(const TypedCodes::Verdict& v, CodeRoad road, const std::string& shown, const std::string& address,
                     const base::Error& err, base::TimePoint now) {
  if (v.News()) {
    // What to do next comes in the one line that also says the code was
    // wrong, wherever the code was typed.
    std::string text = newsText(shown, v.renewed, v.until, now);
    return {text, text};
  }
  if (v.bad_code) {
    switch (road) {
      case CodeRoad::kQuestion:
        return {std::string(i18n::T("✖ 연결 코드가 올바르지 않습니다.")), ""};
      case CodeRoad::kForOne:
        return {i18n::Tf("✖ '%s'의 연결 코드가 아닙니다.", shown), std::string(i18n::T(kWrongMessage))};
      case CodeRoad::kPrompt:
        return {"", std::string(i18n::T(kWrongMessage))};
    }
  }
  switch (road) {
    case CodeRoad::kQuestion:
      return {i18n::Tf("✖ %s에 연결할 수 없습니다: %s", address, settings::ShortErr(err)), ""};
    case CodeRoad::kForOne:
      return {i18n::Tf("✖ '%s'에 연결할 수 없습니다: %s", shown, settings::ShortErr(err)), ""};
    case CodeRoad::kPrompt:
      break;
  }
  return {"", settings::ShortErr(err)};
}

std::string RefusedText(const std::string& shown, base::TimePoint until, base::TimePoint now) {
  return i18n::Tf(kRefusedText, shown, SecondsLeft(until, now));
}

}  // namespace app::pairing
