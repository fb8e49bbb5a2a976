#include "app/pairing/code_scan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "app/pairing/accept_guard.h"
#include "app/pairing/typed_codes.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "i18n/numbers.h"
#include "netx/netx_errors.h"
#include "netx/socket.h"
#include "term/term.h"

namespace app::pairing {

namespace {

// Said when no computer took a code and some refuse codes from here.
constexpr std::string_view kRefusesCodes = i18n::Key(
    "✖ 코드 %s을(를) 받은 컴퓨터가 없습니다. '%s'은(는) 이 PC에서 잘못된 코드가 여러 번 입력되어 "
    "%s 동안 코드를 받지 않습니다. 그 컴퓨터의 코드라면 그 뒤에 다시 입력하세요.");
// Said when no computer that is not linked yet took a code: the code may be
// one of a linked computer, whose code is never asked for.
constexpr std::string_view kLinkedOnly = i18n::Key(
    "✖ 아직 연결되지 않은 컴퓨터 중에는 코드 %s을(를) 가진 컴퓨터가 없습니다. 이미 연결된 컴퓨터(%s)의 코드라면 그 "
    "컴퓨터는 이미 연결되어 있습니다.");
// Said when no computer tried took a code and more computers were seen than
// one scan tries: the ones left out may have it.
constexpr std::string_view kLeftOutMiss = i18n::Key(
    "✖ 먼저 보인 컴퓨터 %d대 중에는 코드 %s을(를) 가진 컴퓨터가 없습니다. 나중에 보인 %d대에는 묻지 않았습니다. "
    "그중 한 컴퓨터의 코드라면 목록에서 그 컴퓨터의 '연결'을 누르세요.");
// Follows a refusal line when computers were left out.
constexpr std::string_view kLeftOutHint = i18n::Key(
    "💡 나중에 보인 컴퓨터 %d대에는 코드를 묻지 않았습니다. 그중 한 컴퓨터의 코드라면 목록에서 그 컴퓨터의 '연결'을 "
    "누르세요.");
// Said while a scan runs long.
constexpr std::string_view kProgress = i18n::Key("코드 %s을(를) 찾는 중입니다: 컴퓨터 %d대 중 %d대를 확인했습니다.");

std::string namesOf(const std::vector<ScanTarget>& targets) {
  std::string out;
  for (const ScanTarget& t : targets) out += (out.empty() ? "" : ", ") + base::PeerText(t.name);
  return out;
}

}  // namespace

ScanPlan PlanScan(const std::vector<netx::Found>& oldest_first) {
  ScanPlan plan;
  std::set<std::string> hosts;
  for (const netx::Found& f : oldest_first) {
    if (!hosts.insert(CanonicalIP(netx::HostOf(f.addr))).second) continue;
    if (plan.targets.size() < kScanHosts) {
      plan.targets.push_back({f.id, f.addr, f.name});
    } else {
      ++plan.left_out;
    }
  }
  return plan;
}

CodeScan::CodeScan(std::stop_token ctx, std::string code, ScanPlan plan, std::string linked, Parts parts)
    : ctx_(std::move(ctx)),
      code_(std::move(code)),
      targets_(std::move(plan.targets)),
      left_out_(plan.left_out),
      linked_(std::move(linked)),
      parts_(std::move(parts)),
      started_(clock().Now()) {}

base::Result<void> CodeScan::Start(std::stop_token ctx, std::string code, ScanPlan plan, std::string linked,
                                   Parts parts) {
  if (plan.targets.empty()) {
    if (!linked.empty()) return base::Fail(i18n::Errf(kLinkedOnly, code, linked));
    return base::Fail(
        i18n::Errf("네트워크에서 연결할 컴퓨터를 찾지 못했습니다. 그 컴퓨터에서 KestrelPass가 실행 중인지 확인하세요"));
  }
  // Every target refuses codes from here for now (after wrong codes typed
  // here): none is dialled, and the user hears until when.
  std::optional<base::TimePoint> until;
  for (const ScanTarget& t : plan.targets) {
    const auto r = parts.refused(t);
    if (!r) {
      until.reset();
      break;
    }
    until = std::max(until.value_or(*r), *r);
  }
  if (until) {
    base::Clock& clock = parts.clock != nullptr ? *parts.clock : base::RealClock();
    const std::string text = i18n::Tf(kRefusesCodes, code, namesOf(plan.targets), SecondsLeft(*until, clock.Now()));
    // Said on the console too, as the scan's own outcome would be.
    term::Printf("%s", text);
    if (plan.left_out > 0) term::Printf(kLeftOutHint, plan.left_out);
    return base::Fail(base::Error(text));
  }

  std::shared_ptr<CodeScan> scan(
      new CodeScan(std::move(ctx), std::move(code), std::move(plan), std::move(linked), std::move(parts)));
  const size_t workers = std::min(scan->targets_.size(), kScanDials);
  {
    std::lock_guard lock(scan->mu_);
    scan->running_ = workers;
    // The report task says the outcome after its own lines; without it the
    // last worker says it.
    scan->reporting_ = true;
  }
  if (!scan->parts_.spawn("code scan report", [scan](std::stop_token st) { scan->report(st); })) {
    std::lock_guard lock(scan->mu_);
    scan->reporting_ = false;
  }
  size_t started = 0;
  for (size_t w = 0; w < workers; ++w) {
    if (scan->parts_.spawn("code scan", [scan](std::stop_token st) { scan->work(st); })) {
      ++started;
    } else {
      // One worker fewer: the others try its targets.
      scan->workerEnded();
    }
  }
  if (started == 0) return base::Fail(i18n::Errf("요청을 처리하지 못했습니다"));
  return {};
}

void CodeScan::work(std::stop_token st) {
  const std::stop_token run = ctx_.stop_possible() ? ctx_ : st;
  // A dial ends with the run, or once another one took the code.
  std::stop_source stop;
  std::stop_callback follow_run(run, [&stop] { stop.request_stop(); });
  std::stop_callback follow_over(over_.get_token(), [&stop] { stop.request_stop(); });
  for (;;) {
    size_t i = 0;
    {
      std::lock_guard lock(mu_);
      if (won_ || next_ >= targets_.size() || stop.stop_requested()) break;
      i = next_++;
    }
    const ScanTarget& t = targets_[i];
    if (auto r = parts_.refused(t)) {
      std::lock_guard lock(mu_);
      refusing_.push_back(t);
      until_ = std::max(until_, *r);
      ++answered_;
      continue;
    }
    auto dialed = parts_.dial(stop.get_token(), t);
    if (!dialed) {
      if (dialed.error().Is(netx::kErrBadCode)) parts_.missed(t);
      // A dial given up for the run's end or another's link is no answer.
      if (stop.stop_requested()) break;
      std::lock_guard lock(mu_);
      ++answered_;
      continue;
    }
    bool first = false;
    {
      // Two computers with the same code: the first link stands.
      std::lock_guard lock(mu_);
      first = !won_;
      won_ = true;
    }
    if (!first) {
      dialed->conn->Close();
      break;
    }
    over_.request_stop();
    workerEnded();
    parts_.took(run, t, std::move(*dialed));
    return;
  }
  workerEnded();
}

void CodeScan::workerEnded() {
  bool last = false;
  bool report = false;
  {
    std::lock_guard lock(mu_);
    if (--running_ != 0) return;
    ended_ = true;
    last = true;
    report = reporting_;
  }
  over_.request_stop();
  // Every worker has ended: nothing writes the scan's state any more.
  if (last && !report) {
    for (const std::string& line : outcome()) term::Printf("%s", line);
  }
}

void CodeScan::report(std::stop_token st) {
  std::stop_source wake;
  std::stop_callback follow_task(st, [&wake] { wake.request_stop(); });
  std::stop_callback follow_over(over_.get_token(), [&wake] { wake.request_stop(); });
  std::optional<std::stop_callback<std::function<void()>>> follow_run;
  if (ctx_.stop_possible()) follow_run.emplace(ctx_, std::function<void()>([&wake] { wake.request_stop(); }));
  base::TimePoint next = started_ + kScanProgressAfter;
  for (;;) {
    const bool due = clock().SleepUntil(wake.get_token(), next);
    size_t answered = 0;
    {
      std::lock_guard lock(mu_);
      if (won_) return;
      if (ended_) break;
      answered = answered_;
    }
    if (!due) return;  // the run stops
    term::Printf(kProgress, code_, targets_.size(), answered);
    next += kScanProgressEvery;
  }
  // Every worker has ended, after this task's last progress line.
  for (const std::string& line : outcome()) term::Printf("%s", line);
}

std::vector<std::string> CodeScan::outcome() {
  std::vector<ScanTarget> refusing;
  base::TimePoint until{};
  {
    std::lock_guard lock(mu_);
    // Cut short: the targets not answered may have had the code.
    if (won_ || answered_ < targets_.size()) return {};
    refusing = refusing_;
    until = until_;
  }
  if (ctx_.stop_requested()) return {};
  if (!refusing.empty()) {
    // The code may well be one of theirs: the user is told when to try again.
    std::vector<std::string> lines = {
        i18n::Tf(kRefusesCodes, code_, namesOf(refusing), SecondsLeft(until, clock().Now()))};
    if (left_out_ > 0) lines.push_back(i18n::Tf(kLeftOutHint, left_out_));
    return lines;
  }
  if (left_out_ > 0) return {i18n::Tf(kLeftOutMiss, targets_.size(), code_, left_out_)};
  if (!linked_.empty()) return {i18n::Tf(kLinkedOnly, code_, linked_)};
  return {i18n::Tf("✖ 코드 %s에 해당하는 컴퓨터가 없습니다.", code_)};
}

}  // namespace app::pairing
