#include "install/procs_windows.h"

namespace install::win {

base::win::Library kernel32(L"kernel32.dll");
base::win::Library advapi32(L"advapi32.dll");
base::win::Library ole32(L"ole32.dll");
base::win::Library shell32(L"shell32.dll");

#define KP_DEFINE_INSTALL_PROC(lib, name) base::win::Proc<decltype(&::name)> name(lib, #name);
KP_INSTALL_PROCS(KP_DEFINE_INSTALL_PROC)
#undef KP_DEFINE_INSTALL_PROC

}  // namespace install::win
