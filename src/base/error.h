// Error values: every fallible function returns std::expected<T, base::Error>.
//
// An Error carries the text shown to the user (already translated where it was
// made), an optional cause (the error wrapped by a %w verb) and an identity.
// Callers branch on identity, never on text:
//
//   inline constexpr base::ErrorId kErrBusy{"busy"};
//   return std::unexpected(base::Error(kErrBusy, i18n::T("...")));
//   ...
//   if (err.Is(kErrBusy)) ...
//
// Is() walks the cause chain, so an error wrapped with %w keeps its identity.
// Copies share their state; an Error is cheap to copy, immutable, and safe to
// read from any thread. A moved-from Error reads as an empty text with no
// cause, family or errno.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// The identity of a family of errors. Compared by address: declare each one
// once, as an inline constexpr variable in the header of the package that
// returns it. The name is for debugging only.
struct ErrorId {
  const char* name;
};

class Error {
 public:
  // An error with its own identity and the given text.
  explicit Error(std::string text);
  // An error of a known family.
  Error(const ErrorId& id, std::string text);
  // An error whose text already names the cause (as Errorf's %w writes it).
  static Error Wrap(std::string text, const Error& cause);
  // A failed system call: "<call>: <strerror(err)>", with Errno() set.
  static Error FromSyscall(std::string_view call, int err);

  // The whole text, cause included where the format placed it.
  const std::string& Text() const;
  // The wrapped error, or null.
  const Error* Cause() const;
  // The family this error (not its causes) belongs to, or null.
  const ErrorId* Id() const;
  // errno of the failed system call anywhere in the chain, or 0.
  int Errno() const;

  // Whether this error or any cause belongs to the family.
  bool Is(const ErrorId& id) const;
  // Whether this error or any cause is the same error as `other` (same family
  // when `other` has one, else the very same error value).
  bool Is(const Error& other) const;

  // The same error, tagged with a family.
  Error WithId(const ErrorId& id) const;

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

template <class T>
using Result = std::expected<T, Error>;

// Convenience for `return base::Fail(...)` inside functions returning Result.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace base
