// Win32 procedures bound at run time. Every system library is named by its
// file name and loaded from the system folder on first use (never from the
// program's folder or the current one, where a planted library could wait);
// every procedure is looked up by name on first use, once, under its own
// lock. Procedures that may be missing on a supported system are probed with
// Exists() and their feature is left out; calling a missing one does nothing
// and answers the procedure's zero value, with ERROR_PROC_NOT_FOUND as the
// last error, instead of jumping through a null pointer.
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
  // missing. Looked up once.
  Fn Get() {
    std::call_once(once_, [this] { fn_.store(reinterpret_cast<Fn>(lib_->Find(name_))); });
    return fn_.load();
  }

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
};

}  // namespace base::win
