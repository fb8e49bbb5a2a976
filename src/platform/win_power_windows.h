// Keeping a Windows computer and its display awake, and the left button's
// state at the system. Windows only.
//
// Threads: any thread (the node's keep-awake task, the page's requests and
// the stuck-button watch); nothing here keeps state or waits for another
// thread.
#pragma once

namespace platform::win {

// Resets both idle timers once (system and display required, without the
// continuous flag), then sends a tagged zero move, which counts as user
// input. The node repeats it while it is used together with a peer.
void KeepAwake();
// Keeps the system from sleeping once; the display may turn off.
void StayAwake();
// Resets both idle timers once, without the zero move.
void KeepDisplayOn();
// Resets both idle timers, then sends the tagged zero move, which turns a
// sleeping display on.
void WakeDisplay();

// Whether the system counts the left button as down.
bool LeftButtonDown();
// A tagged left-button release: the program's own hooks pass it on without
// reporting it.
void ReleaseLeftButton();

}  // namespace platform::win
