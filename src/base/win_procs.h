// Win32 procedures bound at run time. Every system library is named by its
// file name and loaded from the system folder on first use (never from the
// program's folder or the current one, where a planted library could wait);
// every procedure is looked up by name on first use, once, under its own
// lock. Procedures that may be missing on a supported system are probed with
// Exists() and their feature is left out; calling a missing one does nothing
// and answers the procedure's zero value, with ERROR_PROC_NOT_FOUND as the
// last error, instead of jumping through a null pointer.
//
// Tests may put a function of their own in place of one entry's looked-up
// address (ScopedProcOverride), so that code which calls the system through
// the table can be table-tested with the call faked: what wine cannot show
// (a parked pointer, a refused hook) is played by the fake.
//
// Windows only (win_procs_windows.cpp). Tables are objects with static
// storage duration; both classes are safe to use from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

namespace base::win {

class Library {
 public:
  // `file` is the library's file name only ("user32.dll"); it must outlive
  // the object (a literal).
  explicit constexpr Library(const wchar_t* file) : file_(file) {}
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const wchar_t* File() const { return file_; }
  // The loaded module, or null when it cannot be loaded. Tried once.
  void* Module();
  // The address of `name` in the library, or null.
  void* Find(const char* name);

 private:
  const wchar_t* file_;
  std::once_flag once_;
  void* module_ = nullptr;
};

namespace detail {
// Sets the last error to ERROR_PROC_NOT_FOUND.
void SetProcMissing();
}  // namespace detail

template <typename Fn>
class Proc;

template <typename R, typename... Args>
class Proc<R(__stdcall*)(Args...)> {
 public:
  using Fn = R(__stdcall*)(Args...);

  constexpr Proc(Library& lib, const char* name) : lib_(&lib), name_(name) {}
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  const char* Name() const { return name_; }

  // The procedure's address, or null when the library or the procedure is
  // missing. Looked up once. While a test override is set, the override.
  Fn Get() {
    if (Fn fake = override_.load(std::memory_order_acquire)) return fake;
    return Real();
  }

  // The system's procedure itself, never an override (a fake that records a
  // call and passes it on calls this). Null when missing.
  Fn Real() {
    std::call_once(once_, [this] { fn_.store(reinterpret_cast<Fn>(lib_->Find(name_))); });
    return fn_.load();
  }

  // Test only: every later call through this entry reaches `fake` instead of
  // the system's procedure; null puts the system's back. Answers the
  // override it replaced. A call already running on another thread finishes
  // with the function it started with.
  Fn SetOverrideForTest(Fn fake) { return override_.exchange(fake, std::memory_order_acq_rel); }

  bool Exists() { return Get() != nullptr; }

  // Calls the procedure; a missing one answers R's zero value.
  R operator()(Args... args) {
    if (Fn fn = Get()) return fn(args...);
    detail::SetProcMissing();
    if constexpr (!std::is_void_v<R>) return R{};
  }

 private:
  Library* lib_;
  const char* name_;
  std::once_flag once_;
  std::atomic<Fn> fn_{nullptr};
  std::atomic<Fn> override_{nullptr};
};

// Test only: while it lives, calls through `proc` reach `fake`; the previous
// override (usually none) comes back when it ends.
template <typename P>
class ScopedProcOverride {
 public:
  ScopedProcOverride(P& proc, typename P::Fn fake) : proc_(proc), previous_(proc.SetOverrideForTest(fake)) {}
  ~ScopedProcOverride() { proc_.SetOverrideForTest(previous_); }
  ScopedProcOverride(const ScopedProcOverride&) = delete;
  ScopedProcOverride& operator=(const ScopedProcOverride&) = delete;

 private:
  P& proc_;
  typename P::Fn previous_;
};

}  // namespace base::win
