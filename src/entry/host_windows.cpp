#include <windows.h>

#include "base/win_text.h"
#include "entry/defaults.h"

namespace entry {

std::string systemHostname() {
  // The DNS host name, as gethostname gives it on other systems; the
  // NetBIOS name (upper case, at most 15 characters) only as a fallback.
  wchar_t buf[256] = {};
  DWORD n = 256;
  if (::GetComputerNameExW(ComputerNameDnsHostname, buf, &n) && n > 0)
    return base::win::Narrow(std::wstring_view(buf, n));
  n = 256;
  if (::GetComputerNameW(buf, &n) && n > 0) return base::win::Narrow(std::wstring_view(buf, n));
  return {};
}

}  // namespace entry
