// Bounded, closable queues between tasks.
//
// A queue may report to a Notifier shared with other queues, so that one task
// can wait on several queues at once (a link's writer waits on its output,
// clipboard and file queues):
//
//   auto note = std::make_shared<base::Notifier>();
//   base::Queue<Msg> out(1024, note), clip(40, note);
//   for (;;) {
//     uint64_t seen = note->Generation();
//     if (auto m = out.TryRecv()) ...; else if (auto c = clip.TryRecv()) ...;
//     else if (!note->Wait(seen, stop)) return;   // cancelled
//   }
//
// Every member of Notifier and Queue may be called from any thread. Only
// Send, Recv and Notifier::Wait block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace base {

// A counter that queues bump on every change; waiters sleep until it moves.
class Notifier {
 public:
  // Any thread. Wakes every waiter.
  void Notify() {
    // Notified under the lock: a waiter that sees the change may destroy the
    // notifier at once, so nothing may touch it after the unlock.
    std::lock_guard lock(mu_);
    ++gen_;
    cv_.notify_all();
  }
  uint64_t Generation() const {
    std::lock_guard lock(mu_);
    return gen_;
  }
  // Waits until the generation differs from `seen`. Returns false when the
  // stop token fired or the deadline passed first (a change that happened
  // by then still counts).
  bool Wait(uint64_t seen, std::stop_token stop,
            std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mu_);
    auto changed = [&] { return gen_ != seen; };
    if (deadline) return cv_.wait_until(lock, stop, *deadline, changed);
    return cv_.wait(lock, stop, changed);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t gen_ = 0;  // Guarded by mu_.
};

template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity, std::shared_ptr<Notifier> notifier = nullptr)
      : cap_(capacity), notifier_(std::move(notifier)) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Never blocks. False when the queue is full or closed; `v` is then left as
  // it was.
  bool TrySend(T&& v) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= cap_) return false;
    items_.push_back(std::move(v));
    ChangedLocked();
    return true;
  }
  bool TrySend(const T& v) {
    T copy(v);
    return TrySend(std::move(copy));
  }

  // Waits for room. False when cancelled or closed. When there is room it
  // sends even if the stop token has fired.
  bool Send(T v, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return closed_ || items_.size() < cap_; })) return false;
    if (closed_) return false;
    items_.push_back(std::move(v));
    ChangedLocked();
    return true;
  }

  // Never blocks. Empty when there is nothing to take.
  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    ChangedLocked();
    return out;
  }

  // Waits for an item. Empty when cancelled, past the deadline, or closed and
  // drained.
  std::optional<T> Recv(std::stop_token stop,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || !items_.empty(); };
    bool ok = deadline ? cv_.wait_until(lock, stop, *deadline, ready) : cv_.wait(lock, stop, ready);
    if (!ok || items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    ChangedLocked();
    return out;
  }

  // Idempotent. Waiting senders fail; receivers drain what is left.
  void Close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    ChangedLocked();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Len() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t Cap() const { return cap_; }

 private:
  // Wakes local waiters and the shared notifier. Called with mu_ held: a
  // woken receiver may destroy the queue as soon as it returns, so nothing may
  // touch the queue after the unlock. Lock order: a queue's mu_, then the
  // notifier's.
  void ChangedLocked() {
    cv_.notify_all();
    if (notifier_) notifier_->Notify();
  }

  const size_t cap_;
  std::shared_ptr<Notifier> notifier_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;  // Guarded by mu_.
  bool closed_ = false;  // Guarded by mu_.
};

}  // namespace base
