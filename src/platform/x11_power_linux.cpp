#include "platform/x11_power_linux.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11_lib_linux.h"

namespace platform {
namespace {

// Whether DPMS can be used on the query connection, asked once per
// connection. The caller holds the query lock.
bool HasDPMS(Display* dpy) {
  const X11Lib& x = X11();
  if (!x.DPMSInfo) return false;
  int cached = X11DpmsCache().load();
  if (cached != 0) return cached == 1;
  int op = 0, ev = 0, err = 0;
  bool ok = x.XQueryExtension(dpy, "DPMS", &op, &ev, &err) && x.DPMSCapable(dpy);
  X11DpmsCache().store(ok ? 1 : 2);
  return ok;
}

}  // namespace

void X11KeepAwake() {
  if (!LoadX11()) return;
  std::lock_guard lock(X11QueryMutex());
  auto q = X11QueryDisplay();
  if (!q) return;
  X11().XResetScreenSaver(q->dpy);
  X11().XFlush(q->dpy);
}

bool X11DisplayAsleep() {
  if (!LoadX11() || !X11().DPMSInfo) return false;
  std::lock_guard lock(X11QueryMutex());
  auto q = X11QueryDisplay();
  if (!q || !HasDPMS(q->dpy)) return false;
  CARD16 level = 0;
  BOOL enabled = False;
  if (!X11().DPMSInfo(q->dpy, &level, &enabled)) return false;
  return enabled && level != DPMSModeOn;
}

void X11WakeDisplay() {
  if (!LoadX11()) return;
  std::lock_guard lock(X11QueryMutex());
  auto q = X11QueryDisplay();
  if (!q) return;
  const X11Lib& x = X11();
  if (x.DPMSForceLevel && HasDPMS(q->dpy)) x.DPMSForceLevel(q->dpy, DPMSModeOn);
  x.XResetScreenSaver(q->dpy);
  x.XFlush(q->dpy);
}

}  // namespace platform
