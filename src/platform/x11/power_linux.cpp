// The X11Session's keep-awake and display power, on its query connection:
// the screen-saver timer of libX11 and the DPMS state of libXext.
#include "platform/x11/session_linux.h"
// X headers last: their macros clash with ordinary names.
#include "platform/x11/lib_linux.h"

namespace platform {

bool X11Session::HasDpmsLocked(Query q) {
  const X11Lib& x = X11();
  if (!x.DPMSInfo) return false;
  if (dpms_ != 0) return dpms_ == 1;
  int op = 0, ev = 0, err = 0;
  bool ok = x.XQueryExtension(q.dpy, "DPMS", &op, &ev, &err) && x.DPMSCapable(q.dpy);
  dpms_ = ok ? 1 : 2;
  return ok;
}

void X11Session::KeepAwake() {
  if (!LoadX11()) return;
  std::lock_guard lock(mu_);
  auto q = QueryLocked();
  if (!q) return;
  X11().XResetScreenSaver(q->dpy);
  X11().XFlush(q->dpy);
}

bool X11Session::DisplayAsleep() {
  if (!LoadX11() || !X11().DPMSInfo) return false;
  std::lock_guard lock(mu_);
  auto q = QueryLocked();
  if (!q || !HasDpmsLocked(*q)) return false;
  CARD16 level = 0;
  BOOL enabled = False;
  if (!X11().DPMSInfo(q->dpy, &level, &enabled)) return false;
  return enabled && level != DPMSModeOn;
}

void X11Session::WakeDisplay() {
  if (!LoadX11()) return;
  std::lock_guard lock(mu_);
  auto q = QueryLocked();
  if (!q) return;
  const X11Lib& x = X11();
  if (x.DPMSForceLevel && HasDpmsLocked(*q)) x.DPMSForceLevel(q->dpy, DPMSModeOn);
  x.XResetScreenSaver(q->dpy);
  x.XFlush(q->dpy);
}

}  // namespace platform
