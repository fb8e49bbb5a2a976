// The system procedures that installing, uninstalling and updating call on
// Windows, bound by name at first use (base/win_procs.h), so that tests can
// put a recording fake in place of a process start or a registry write.
//
// Threads: any thread; each entry guards its own lookup.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include "base/win_procs.h"

namespace install::win {

// clang-format off
#define KP_INSTALL_PROCS(X)                                                          \
  X(kernel32, CreateProcessW) X(kernel32, CloseHandle)                               \
  X(kernel32, CreateToolhelp32Snapshot) X(kernel32, Process32FirstW)                 \
  X(kernel32, Process32NextW) X(kernel32, OpenProcess) X(kernel32, TerminateProcess) \
  X(kernel32, WaitForSingleObject)                                                   \
  X(advapi32, RegCreateKeyExW) X(advapi32, RegOpenKeyExW) X(advapi32, RegSetValueExW) \
  X(advapi32, RegQueryValueExW) X(advapi32, RegDeleteValueW) X(advapi32, RegDeleteKeyW) \
  X(advapi32, RegCloseKey) X(advapi32, OpenProcessToken) X(advapi32, GetTokenInformation) \
  X(advapi32, EqualSid)                                                              \
  X(ole32, CoInitializeEx) X(ole32, CoUninitialize) X(ole32, CoCreateInstance)       \
  X(ole32, CoTaskMemFree) X(shell32, SHGetKnownFolderPath)
// clang-format on

extern base::win::Library kernel32, advapi32, ole32, shell32;

#define KP_DECLARE_INSTALL_PROC(lib, name) extern base::win::Proc<decltype(&::name)> name;
KP_INSTALL_PROCS(KP_DECLARE_INSTALL_PROC)
#undef KP_DECLARE_INSTALL_PROC

}  // namespace install::win
