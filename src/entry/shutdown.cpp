#include "entry/shutdown.h"

#include "i18n/i18n.h"
#include "term/term.h"

namespace entry {

bool ShutdownSequence::Run() {
  {
    std::unique_lock lock(mu_);
    if (phase_ == Phase::kRunning) {
      // A step that ends up here again must not wait for itself.
      if (runner_ == std::this_thread::get_id()) return false;
      ++waiting_;
      done_.wait(lock, [this] { return phase_ == Phase::kDone; });
      --waiting_;
      return false;
    }
    if (phase_ == Phase::kDone) return false;
    phase_ = Phase::kRunning;
    runner_ = std::this_thread::get_id();
  }
  steps();
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::kDone;
  }
  done_.notify_all();
  return true;
}

int ShutdownSequence::Waiting() {
  std::lock_guard lock(mu_);
  return waiting_;
}

void ShutdownSequence::steps() {
  if (steps_.cancel) steps_.cancel();
  if (steps_.await_node) steps_.await_node(kFarewellLimit);
  term::Plain("KestrelPass를 종료합니다.");
  if (steps_.finish_update && steps_.finish_update()) {
    term::Plain(i18n::T("새 버전으로 바꾼 뒤 다시 켭니다."));
  } else if (steps_.relaunch_path && steps_.relaunch) {
    if (const std::string program = steps_.relaunch_path(); !program.empty()) {
      if (auto started = steps_.relaunch(program); !started) {
        term::Plain(i18n::Tf("설치한 KestrelPass를 실행하지 못했습니다: %v", started.error()));
      }
    }
  }
  if (steps_.close_log) steps_.close_log();
  if (steps_.clean_once) steps_.clean_once();
}

}  // namespace entry
