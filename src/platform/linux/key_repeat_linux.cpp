#include "platform/linux/key_repeat_linux.h"

#include <utility>

namespace platform {

KeyRepeat::KeyRepeat(std::function<void(const input::Key&)> send, base::Clock& clock, KeyRepeatTiming timing)
    : send_(std::move(send)), clock_(clock), timing_(timing) {}

KeyRepeat::~KeyRepeat() {
  StopAll();
  tasks_.Stop();
  tasks_.Join();
}

bool KeyRepeat::NeverRepeats(std::uint32_t usage) {
  if ((usage >> 16) != 0x07) return false;
  const std::uint32_t id = usage & 0xFFFF;
  return id == 0x39 || id == 0x53 || id == 0x90 || id == 0x91 || (id >= 0xE0 && id <= 0xE7);
}

void KeyRepeat::Deliver(const std::function<void()>& action) {
  std::lock_guard lock(smu_);
  action();
}

void KeyRepeat::Key(const input::Key& key, bool down) {
  if (NeverRepeats(key.usage)) return;
  std::lock_guard lock(mu_);
  if (auto it = down_.find(key.usage); it != down_.end()) {
    it->second.request_stop();
    down_.erase(it);
  }
  if (!down) return;
  for (auto& [usage, stop] : down_) stop.request_stop();
  down_.clear();
  std::stop_source own;
  down_.emplace(key.usage, own);
  // Starting a task only reaps finished ones; it never waits for a running
  // repeat, so this is safe under the Controller lock.
  auto started =
      tasks_.Go("key-repeat", [this, key, token = own.get_token()](std::stop_token group) { Run(key, token, group); });
  if (!started) down_.erase(key.usage);
}

void KeyRepeat::StopAll() {
  std::lock_guard lock(mu_);
  for (auto& [usage, stop] : down_) stop.request_stop();
  down_.clear();
}

void KeyRepeat::Run(input::Key key, std::stop_token own, std::stop_token group) {
  std::stop_source either;
  std::stop_callback a(own, [&] { either.request_stop(); });
  std::stop_callback b(group, [&] { either.request_stop(); });
  const std::stop_token stop = either.get_token();
  auto next = clock_.Now() + timing_.delay;
  if (!clock_.SleepUntil(stop, next)) return;
  for (;;) {
    next += timing_.interval;
    if (!clock_.SleepUntil(stop, next)) return;
    std::lock_guard lock(smu_);
    if (stop.stop_requested()) return;
    send_(key);
  }
}

}  // namespace platform
