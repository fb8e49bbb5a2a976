#include "platform/windows/procs_windows.h"

#include <string_view>

namespace platform::win {

base::win::Library user32(L"user32.dll");
base::win::Library kernel32(L"kernel32.dll");
base::win::Library shell32(L"shell32.dll");
base::win::Library ole32(L"ole32.dll");
base::win::Library dxva2(L"dxva2.dll");
base::win::Library advapi32(L"advapi32.dll");
base::win::Library powrprof(L"powrprof.dll");
base::win::Library shcore(L"shcore.dll");
base::win::Library ntdll(L"ntdll.dll");

#pragma push_macro("RtlMoveMemory")
#undef RtlMoveMemory

#define KP_DEFINE_PROC(lib, name) base::win::Proc<decltype(&::name)> name(lib, #name);
#define KP_DEFINE_TYPED_PROC(lib, name, type) base::win::Proc<type> name(lib, #name);
KP_PLATFORM_PROCS(KP_DEFINE_PROC, KP_DEFINE_TYPED_PROC)
KP_WINDOW_PROCS(KP_DEFINE_PROC, KP_DEFINE_TYPED_PROC)
#undef KP_DEFINE_PROC
#undef KP_DEFINE_TYPED_PROC

namespace {

// The procedures that older or trimmed systems may lack: the DPI-awareness
// calls, the display-settings change behind monitor arrangement and the
// power-setting registration.
bool isOptional(std::string_view name) {
  return name == "SetProcessDpiAwarenessContext" || name == "SetProcessDpiAwareness" || name == "SetProcessDPIAware" ||
         name == "ChangeDisplaySettingsExW" || name == "PowerSettingRegisterNotification" ||
         name == "PowerSettingUnregisterNotification" || name == "GetDpiForSystem";
}

}  // namespace

const std::vector<ProcEntry>& AllProcs() {
  static const std::vector<ProcEntry> all = [] {
    std::vector<ProcEntry> v;
#define KP_LIST_PROC(lib, name) v.push_back({#lib ".dll", #name, isOptional(#name), [] { return name.Exists(); }});
#define KP_LIST_TYPED_PROC(lib, name, type) KP_LIST_PROC(lib, name)
    KP_PLATFORM_PROCS(KP_LIST_PROC, KP_LIST_TYPED_PROC)
    KP_WINDOW_PROCS(KP_LIST_PROC, KP_LIST_TYPED_PROC)
#undef KP_LIST_PROC
#undef KP_LIST_TYPED_PROC
    return v;
  }();
  return all;
}

#pragma pop_macro("RtlMoveMemory")

}  // namespace platform::win
