// ScopeExit: runs a function when the scope ends, unless cancelled.
//
//   int fd = ...;
//   base::ScopeExit close_fd([&] { ::close(fd); });
//   TRY(Something());   // fd is closed on this early return as well
//   close_fd.Cancel();  // success: the descriptor has a new owner
//
// The function runs exactly once, from the destructor, also when the scope
// is left by an exception. It must not throw. A guard cannot be copied or
// moved: it belongs to the scope that made it.
#pragma once

#include <type_traits>
#include <utility>

namespace base {

template <class F>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept(std::is_nothrow_move_constructible_v<F>) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (active_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit(ScopeExit&&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;

  // The function will not run.
  void Cancel() noexcept { active_ = false; }

 private:
  F f_;
  bool active_ = true;
};

template <class F>
ScopeExit(F) -> ScopeExit<F>;

}  // namespace base
