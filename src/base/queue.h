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
//
// A queue's storage is allocated once, at construction: sending and receiving
// never touch the heap beyond what moving a T does. Wake-ups are issued only
// where someone can be waiting, so while the receiver is busy a hand-off
// costs one lock round trip on each side and nothing else.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace base {

// A counter that queues bump whenever a waiter on it could make progress;
// waiters sleep until it moves.
//
// A queue bumps it when it goes from empty to non-empty, from full to not
// full, and when it is closed. That is every change a waiter can be waiting
// for if it reads Generation() before it looks at the queues: a receiver that
// then found a queue empty is woken by the next send into it, a sender that
// found it full by the next receive from it.
class Notifier {
 public:
  // Any thread. Wakes every waiter.
  void Notify() {
    // Notified under the lock: a waiter that sees the change may destroy the
    // notifier at once, so nothing may touch it after the unlock.
    std::lock_guard lock(mu_);
    ++gen_;
    if (waiters_ > 0) cv_.notify_all();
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
    if (changed()) return true;
    ++waiters_;
    const bool ok = deadline ? cv_.wait_until(lock, stop, *deadline, changed) : cv_.wait(lock, stop, changed);
    --waiters_;
    return ok;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  uint64_t gen_ = 0;    // Guarded by mu_.
  size_t waiters_ = 0;  // Guarded by mu_.
};

// A fixed ring of `capacity` slots. A capacity of 0 makes a queue that only
// ever closes (TrySend always fails, Send waits for Close).
template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity, std::shared_ptr<Notifier> notifier = nullptr)
      : cap_(capacity),
        room_mark_(cap_ == 0 ? 0 : cap_ - 1),
        notifier_(std::move(notifier)),
        slots_(cap_ == 0 ? nullptr : Alloc().allocate(cap_)) {}
  // A queue whose senders, once they wait on it full, sleep until no more
  // than `room_mark` items are left in it, and then all go on: a sender that
  // keeps the queue full wakes once per (capacity - room_mark) items instead
  // of once per item. Only for a receiver that takes everything before it
  // waits; one that stops taking above the mark would leave the senders
  // waiting beside free room.
  Queue(size_t capacity, std::shared_ptr<Notifier> notifier, size_t room_mark) : Queue(capacity, std::move(notifier)) {
    room_mark_ = cap_ == 0 ? 0 : std::min(room_mark, cap_ - 1);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() {
    while (count_ > 0) {
      std::destroy_at(slots_ + head_);
      head_ = Next(head_);
      --count_;
    }
    if (slots_ != nullptr) Alloc().deallocate(slots_, cap_);
  }

  // Never blocks. False when the queue is full or closed; `v` is then left as
  // it was.
  bool TrySend(T&& v) { return tryPush(std::move(v), /*wake=*/true); }
  bool TrySend(const T& v) {
    T copy(v);
    return TrySend(std::move(copy));
  }

  // Like TrySend, but wakes nobody: the item waits for a receiver that looks
  // by itself, or for the next Wake(). For a sender that hands over a run of
  // items and wakes the receiver once for all of them; it must call Wake()
  // before it could itself wait, or a receiver may sleep beside items.
  bool TrySendQuiet(T&& v) { return tryPush(std::move(v), /*wake=*/false); }

  // Wakes the receivers of what TrySendQuiet put in, if it is still there.
  void Wake() {
    std::lock_guard lock(mu_);
    if (!quiet_) return;
    quiet_ = false;
    if (count_ == 0) return;
    if (recv_waiters_ > 0) not_empty_.notify_all();
    if (notifier_) notifier_->Notify();
  }

  // Waits for room. False when cancelled or closed. When there is room it
  // sends even if the stop token has fired.
  bool Send(T v, std::stop_token stop) {
    std::unique_lock lock(mu_);
    auto room = [&] { return closed_ || count_ < cap_; };
    if (!room()) {
      ++send_waiters_;
      const bool ok = not_full_.wait(lock, stop, room);
      --send_waiters_;
      if (!ok) return false;
    }
    if (closed_) return false;
    PushLocked(std::move(v), /*wake=*/true);
    return true;
  }

  // Never blocks. Empty when there is nothing to take.
  std::optional<T> TryRecv() {
    std::lock_guard lock(mu_);
    if (count_ == 0) return std::nullopt;
    return PopLocked();
  }

  // Waits for an item. Empty when cancelled, past the deadline, or closed and
  // drained.
  std::optional<T> Recv(std::stop_token stop,
                        std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return closed_ || count_ > 0; };
    if (!ready()) {
      ++recv_waiters_;
      const bool ok =
          deadline ? not_empty_.wait_until(lock, stop, *deadline, ready) : not_empty_.wait(lock, stop, ready);
      --recv_waiters_;
      if (!ok) return std::nullopt;
    }
    if (count_ == 0) return std::nullopt;
    return PopLocked();
  }

  // Idempotent. Waiting senders fail; receivers drain what is left.
  void Close() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    // Under the lock, as everywhere: see PushLocked.
    not_empty_.notify_all();
    not_full_.notify_all();
    if (notifier_) notifier_->Notify();
  }

  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  size_t Len() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  size_t Cap() const { return cap_; }

 private:
  using Alloc = std::allocator<T>;

  size_t Next(size_t i) const { return i + 1 == cap_ ? 0 : i + 1; }

  bool tryPush(T&& v, bool wake) {
    std::lock_guard lock(mu_);
    if (closed_ || count_ >= cap_) return false;
    PushLocked(std::move(v), wake);
    return true;
  }

  // Both are called with mu_ held and wake with it still held: a woken
  // receiver may destroy the queue as soon as it returns, so nothing may
  // touch the queue after the unlock. Each item or free slot wakes at most one
  // local waiter, and only when one is waiting; a waiter that was woken but
  // timed out or was cancelled meanwhile still takes the item or the slot,
  // because the waits recheck their condition before they give up. The
  // notifier hears only of the changes described at Notifier. Lock order: a
  // queue's mu_, then the notifier's.
  void PushLocked(T&& v, bool wake) {
    size_t tail = head_ + count_;
    if (tail >= cap_) tail -= cap_;
    std::construct_at(slots_ + tail, std::move(v));
    ++count_;
    if (!wake) {
      quiet_ = true;
      return;
    }
    if (recv_waiters_ > 0) not_empty_.notify_one();
    if (count_ == 1 && notifier_) notifier_->Notify();
  }
  std::optional<T> PopLocked() {
    T* slot = slots_ + head_;
    std::optional<T> out(std::move(*slot));
    std::destroy_at(slot);
    head_ = Next(head_);
    --count_;
    if (send_waiters_ > 0) {
      // Senders wait only on a full queue, so a drained one passes the mark.
      if (room_mark_ + 1 == cap_) {
        not_full_.notify_one();
      } else if (count_ == room_mark_) {
        not_full_.notify_all();
      }
    }
    if (count_ + 1 == cap_ && notifier_) notifier_->Notify();
    return out;
  }

  const size_t cap_;
  size_t room_mark_;  // waiting senders go on at this many items or fewer
  std::shared_ptr<Notifier> notifier_;
  T* const slots_;  // cap_ slots; those in [head_, head_ + count_) mod cap_ hold items.
  mutable std::mutex mu_;
  std::condition_variable_any not_empty_;  // Receivers wait here.
  std::condition_variable_any not_full_;   // Senders wait here.
  size_t head_ = 0;                        // Guarded by mu_.
  size_t count_ = 0;                       // Guarded by mu_.
  size_t recv_waiters_ = 0;                // Guarded by mu_.
  size_t send_waiters_ = 0;                // Guarded by mu_.
  bool closed_ = false;                    // Guarded by mu_.
  bool quiet_ = false;                     // Guarded by mu_: TrySendQuiet put items in that woke nobody.
};

}  // namespace base
