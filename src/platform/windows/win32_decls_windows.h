// Win32 procedure types that the mingw-w64 headers lack, written from their
// documented signatures. The platform layer binds every procedure by name at
// run time, so a type is all it needs; nothing here is linked. Windows only.
#pragma once

#include <windows.h>

namespace platform::win {

// ntdll.dll: the kernel's version call. The mingw headers have it only among
// the driver headers, which cannot be mixed with the user-mode ones.
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW* version);

// kernel32.dll: winnt.h makes the name a macro for memmove.
using RtlMoveMemoryFn = VOID(WINAPI*)(VOID* destination, const VOID* source, SIZE_T length);

// powrprof.dll: registration for power-setting notifications (Windows 8 and
// later). The handle it answers is released by the matching unregister call.
using PowerSettingRegisterNotificationFn = DWORD(WINAPI*)(const GUID* setting, DWORD flags, HANDLE recipient,
                                                          void** registration);
// The recipient of a callback registration (recipient kind 2): the callback
// and the context it is given.
using DeviceNotifyCallbackFn = ULONG(CALLBACK*)(void* context, ULONG type, void* setting);
struct DeviceNotifySubscribeParameters {
  DeviceNotifyCallbackFn callback;
  void* context;
};
using PowerSettingUnregisterNotificationFn = DWORD(WINAPI*)(void* registration);

// dxva2.dll: the low-level monitor configuration calls of DDC/CI.
enum class VcpCodeType : int { kMomentary = 0, kSetParameter = 1 };
using GetVCPFeatureAndVCPFeatureReplyFn = BOOL(WINAPI*)(HANDLE physical_monitor, BYTE vcp_code, VcpCodeType* code_type,
                                                        DWORD* current_value, DWORD* maximum_value);
using GetCapabilitiesStringLengthFn = BOOL(WINAPI*)(HANDLE physical_monitor, DWORD* length);
using CapabilitiesRequestAndCapabilitiesReplyFn = BOOL(WINAPI*)(HANDLE physical_monitor, LPSTR capabilities,
                                                                DWORD length);

}  // namespace platform::win
