#include <windows.h>

#include "base/win_procs.h"

namespace base::win {

void* Library::Module() {
  std::call_once(once_, [this] {
    // Only the system folder is searched, also for the libraries the loaded
    // one needs itself.
    module_ = ::LoadLibraryExW(file_, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  });
  return module_;
}

void* Library::Find(const char* name) {
  auto* module = static_cast<HMODULE>(Module());
  if (module == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

namespace detail {

void SetProcMissing() { ::SetLastError(ERROR_PROC_NOT_FOUND); }

}  // namespace detail
}  // namespace base::win
