#include "base/error.h"

#include <cstring>

namespace base {

struct Error::Impl {
  std::string text;
  std::shared_ptr<const Error> cause;
  const ErrorId* id = nullptr;
  int err_no = 0;
};

Error::Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Error::Error(std::string text) : Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, nullptr, 0})) {}

Error::Error(const ErrorId& id, std::string text)
    : Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, &id, 0})) {}

Error Error::Wrap(std::string text, const Error& cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::make_shared<const Error>(cause), nullptr, 0}));
}

Error Error::FromSyscall(std::string_view call, int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer, which may not be buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string text(call);
  text += ": ";
  text += msg;
  return Error(std::make_shared<const Impl>(Impl{std::move(text), nullptr, nullptr, err}));
}

const std::string& Error::Text() const { return impl_->text; }

const Error* Error::Cause() const { return impl_->cause.get(); }

const ErrorId* Error::Id() const { return impl_->id; }

int Error::Errno() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->impl_->err_no != 0) return e->impl_->err_no;
  }
  return 0;
}

bool Error::Is(const ErrorId& id) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->impl_->id == &id) return true;
  }
  return false;
}

bool Error::Is(const Error& other) const {
  if (other.impl_->id != nullptr) return Is(*other.impl_->id);
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->impl_ == other.impl_) return true;
  }
  return false;
}

Error Error::WithId(const ErrorId& id) const {
  return Error(std::make_shared<const Impl>(Impl{impl_->text, impl_->cause, &id, impl_->err_no}));
}

}  // namespace base
