// The semaphore behind std::counting_semaphore and std::binary_semaphore in
// the Windows build, in place of the winpthreads one.
//
// The build has the standard library's semaphores call sem_init, sem_post and
// the rest (its own atomic-wait semaphore can lose a wake-up on mingw; see
// cmake/windows_deps.cmake), and the linker routes those calls here. The stop
// token hands a running stop callback over to the thread that removes it
// through such a semaphore: request_stop() posts it once the callback has
// returned, and the removing thread waits on it and then frees the callback,
// and the semaphore inside it, as soon as it wakes. A winpthreads semaphore is
// a heap block whose mutex sem_post still unlocks after the waiter has been
// released; the waiter's sem_destroy could free that block while the poster
// was still inside it, which showed as a heap fault in ntdll now and then.
//
// winpthreads' own barrier uses these calls too, so every call that works on
// a semaphore made by sem_init comes here, not only the ones the standard
// library makes.
//
// This one keeps its count in the sem_t itself and sleeps with WaitOnAddress.
// Once the count is raised, the poster only hands the count's address to
// WakeByAddressSingle, which finds sleepers by address and never reads the
// memory. So a waiter may destroy and free the semaphore the moment it has
// taken the count, as POSIX allows, and destroying it frees nothing.
//
// Any thread may use a semaphore; none of these functions takes a lock.
#include <windows.h>
// After windows.h; sem_t and SEM_VALUE_MAX.
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>

// The standard library's semaphores must come here (the linker's --wrap
// options) and must be the sem_t kind; base/task.h checks the latter too.
#if !_GLIBCXX_USE_POSIX_SEMAPHORE
#error "build with _GLIBCXX_USE_POSIX_SEMAPHORE=1 on mingw"
#endif

namespace {

using Count = std::atomic<LONG>;
static_assert(Count::is_always_lock_free);
static_assert(sizeof(Count) == sizeof(LONG), "WaitOnAddress compares the count's bytes");
static_assert(sizeof(Count) <= sizeof(sem_t) && alignof(Count) <= alignof(sem_t), "the count lives in the sem_t");
static_assert(SEM_VALUE_MAX <= INT32_MAX);

Count* CountOf(sem_t* sem) { return std::launder(reinterpret_cast<Count*>(sem)); }

int Fail(int err) {
  errno = err;
  return -1;
}

bool TryTake(Count* count) {
  LONG v = count->load(std::memory_order_relaxed);
  while (v > 0) {
    if (count->compare_exchange_weak(v, v - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

// Sleeps while the count is zero, for at most `ms`. It may return early for
// no reason (a wake-up meant for an earlier semaphore at the same address, or
// a post that another waiter took first): callers look again.
void SleepWhileZero(Count* count, DWORD ms) {
  LONG zero = 0;
  ::WaitOnAddress(count, &zero, sizeof zero, ms);
}

}  // namespace

extern "C" {

int __wrap_sem_init(sem_t* sem, int pshared, unsigned int value) {
  if (sem == nullptr || value > static_cast<unsigned int>(SEM_VALUE_MAX)) return Fail(EINVAL);
  // A count in this process's memory cannot be shared with another process.
  if (pshared != 0) return Fail(EPERM);
  ::new (static_cast<void*>(sem)) Count(static_cast<LONG>(value));
  return 0;
}

int __wrap_sem_destroy(sem_t* sem) {
  if (sem == nullptr) return Fail(EINVAL);
  std::destroy_at(CountOf(sem));
  return 0;
}

int __wrap_sem_post_multiple(sem_t* sem, int n) {
  if (sem == nullptr || n <= 0) return Fail(EINVAL);
  Count* count = CountOf(sem);
  LONG v = count->load(std::memory_order_relaxed);
  do {
    if (v > SEM_VALUE_MAX - n) return Fail(EOVERFLOW);
  } while (!count->compare_exchange_weak(v, v + n, std::memory_order_release, std::memory_order_relaxed));
  // From here on a waiter may have taken the count and freed the semaphore:
  // only the address goes on, and waking by address reads no memory.
  if (n == 1) {
    ::WakeByAddressSingle(count);
  } else {
    ::WakeByAddressAll(count);
  }
  return 0;
}

int __wrap_sem_post(sem_t* sem) { return __wrap_sem_post_multiple(sem, 1); }

int __wrap_sem_wait(sem_t* sem) {
  if (sem == nullptr) return Fail(EINVAL);
  Count* count = CountOf(sem);
  while (!TryTake(count)) SleepWhileZero(count, INFINITE);
  return 0;
}

int __wrap_sem_trywait(sem_t* sem) {
  if (sem == nullptr) return Fail(EINVAL);
  return TryTake(CountOf(sem)) ? 0 : Fail(EAGAIN);
}

// `until` is a time of the real-time clock, as POSIX has it.
int __wrap_sem_timedwait(sem_t* sem, const struct timespec* until) {
  if (sem == nullptr) return Fail(EINVAL);
  Count* count = CountOf(sem);
  if (TryTake(count)) return 0;
  if (until == nullptr || until->tv_nsec < 0 || until->tv_nsec >= 1'000'000'000) return Fail(EINVAL);
  using std::chrono::system_clock;
  // Seconds beyond what the clock can count wait as long as it can count;
  // a time before 1970 has passed as surely as 1970 has.
  constexpr int64_t kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 2;
  const int64_t secs = std::clamp<int64_t>(until->tv_sec, 0, kMaxSeconds);
  const system_clock::time_point deadline(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(until->tv_nsec)));
  for (;;) {
    const auto left = deadline - system_clock::now();
    if (left <= system_clock::duration::zero()) return Fail(ETIMEDOUT);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    SleepWhileZero(count, static_cast<DWORD>(std::min<int64_t>(ms, INFINITE - 1)));
    if (TryTake(count)) return 0;
  }
}

int __wrap_sem_getvalue(sem_t* sem, int* value) {
  if (sem == nullptr || value == nullptr) return Fail(EINVAL);
  *value = static_cast<int>(CountOf(sem)->load(std::memory_order_relaxed));
  return 0;
}

}  // extern "C"
