#include "base/system.h"

#include <string>

namespace base::system {

Error About(std::string_view call, std::string_view what, const Error& err) {
  std::string named(call);
  named += ' ';
  named += what;
  return Error::FromSyscall(named, err.Errno());
}

}  // namespace base::system
