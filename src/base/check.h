// KP_DCHECK(cond): a check of an internal invariant, for debug builds only.
//
// In a debug build a false condition prints "file:line: check failed: cond"
// to standard error and aborts, so the test or the developer sees where the
// invariant broke. With NDEBUG the condition is still compiled (so it cannot
// rot) but never evaluated: it sits in an unevaluated sizeof.
//
// Use it for what the code itself guarantees. What comes from peers, files,
// the page or the system is handled and reported as an Error instead.
#pragma once

namespace base::detail {

// Prints the failed check and aborts. Never returns.
[[noreturn]] void CheckFailed(const char* file, int line, const char* condition);

}  // namespace base::detail

#ifdef NDEBUG
#define KP_DCHECK(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#else
#define KP_DCHECK(condition) \
  (static_cast<bool>(condition) ? static_cast<void>(0) : ::base::detail::CheckFailed(__FILE__, __LINE__, #condition))
#endif
