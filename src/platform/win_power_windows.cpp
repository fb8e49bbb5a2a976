#include "platform/win_power_windows.h"

#include <windows.h>

#include "platform/procs_windows.h"
#include "platform/win_injector_windows.h"
#include "platform/win_input_codes.h"

namespace platform::win {
namespace {

// The execution-state flags: without ES_CONTINUOUS each call resets the idle
// timers once, so a program that ends or stops asking holds nothing.
constexpr EXECUTION_STATE kSystem = ES_SYSTEM_REQUIRED;
constexpr EXECUTION_STATE kSystemAndDisplay = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

}  // namespace

void KeepAwake() {
  SetThreadExecutionState(kSystemAndDisplay);
  SendMouse(0, 0, 0, kMouseMove);
}

void StayAwake() { SetThreadExecutionState(kSystem); }

void KeepDisplayOn() { SetThreadExecutionState(kSystemAndDisplay); }

void WakeDisplay() {
  SetThreadExecutionState(kSystemAndDisplay);
  SendMouse(0, 0, 0, kMouseMove);
}

bool LeftButtonDown() {
  // The high bit tells that the button is down now; the low bit, whether it
  // went down since the last call, is of no use here.
  return (static_cast<unsigned short>(GetAsyncKeyState(VK_LBUTTON)) & 0x8000U) != 0;
}

void ReleaseLeftButton() { SendMouse(0, 0, 0, kMouseLeftUp); }

}  // namespace platform::win
