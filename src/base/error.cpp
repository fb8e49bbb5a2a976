#include "base/error.h"

#include <cerrno>
#include <system_error>

namespace base {

struct Error::Impl {
  std::string text;
  std::shared_ptr<const Error> cause;
  const ErrorId* id = nullptr;
  int err_no = 0;
};

namespace {

// What a moved-from Error reads as, so that a use after move is a plain empty
// error instead of a null dereference.
const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

// The texts of the network and loop errors, for C libraries that know none
// for them (the Windows one answers "Unknown error"), worded as glibc's.
std::string_view KnownErrnoText(int err) {
  switch (err) {
    case EADDRINUSE:
      return "Address already in use";
    case EADDRNOTAVAIL:
      return "Cannot assign requested address";
    case ECONNABORTED:
      return "Software caused connection abort";
    case ECONNREFUSED:
      return "Connection refused";
    case ECONNRESET:
      return "Connection reset by peer";
    case EHOSTUNREACH:
      return "No route to host";
    case EINPROGRESS:
      return "Operation now in progress";
    case EMSGSIZE:
      return "Message too long";
    case ENETUNREACH:
      return "Network is unreachable";
    case ENOTCONN:
      return "Transport endpoint is not connected";
    case ETIMEDOUT:
      return "Connection timed out";
    case EWOULDBLOCK:
      return "Resource temporarily unavailable";
    case ELOOP:
      return "Too many levels of symbolic links";
    default:
      return {};
  }
}

}  // namespace

Error::Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Error::Error(std::string text) : Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, nullptr, 0})) {}

Error::Error(const ErrorId& id, std::string text)
    : Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, &id, 0})) {}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::make_shared<const Error>(cause), nullptr, 0}));
}

Error Error::FromSyscall(std::string_view call, int err) {
  // The generic category gives strerror's text without strerror's shared
  // buffer, on every system we build for.
  std::string text(call);
  text += ": ";
  std::string message = std::generic_category().message(err);
  if (message.starts_with("Unknown error")) {
    if (std::string_view known = KnownErrnoText(err); !known.empty()) message = known;
  }
  text += message;
  return Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, nullptr, err}));
}

const std::string& Error::Text() const { return impl_ ? impl_->text : EmptyText(); }

const Error* Error::Cause() const { return impl_ ? impl_->cause.get() : nullptr; }

const ErrorId* Error::Id() const { return impl_ ? impl_->id : nullptr; }

int Error::Errno() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->impl_ && e->impl_->err_no != 0) return e->impl_->err_no;
  }
  return 0;
}

bool Error::Is(const ErrorId& id) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->Id() == &id) return true;
  }
  return false;
}

bool Error::Is(const Error& other) const {
  if (!other.impl_) return false;
  if (other.impl_->id != nullptr) return Is(*other.impl_->id);
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->impl_ == other.impl_) return true;
  }
  return false;
}

Error Error::WithId(const ErrorId& id) const {
  if (!impl_) return Error(id, std::string());
  return Error(std::make_shared<const Impl>(Impl{impl_->text, impl_->cause, &id, impl_->err_no}));
}

}  // namespace base
