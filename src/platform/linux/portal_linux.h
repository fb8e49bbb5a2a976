// The client side of the desktop portal (org.freedesktop.portal.Desktop on
// the session bus), shared by the Wayland capture and the Wayland injector.
//
// A portal method that needs the user's answer returns at once with the path
// of a request object; the answer comes later as that object's Response
// signal. Portal::Request hides this: it registers a waiter before the call,
// so a Response that overtakes the method reply is kept, and follows the
// path the portal actually returned when it differs from the expected one.
//
// Threads: each Portal has a private session-bus connection (dbus::Conn)
// owned by a bus task of its own (sd-bus objects are not thread-safe); every
// public member may be called from any thread and posts its bus work to that
// task. Signals other than request responses reach the handler on a routing
// task, one at a time. The handler may make portal calls, including
// requests, and may close its portal, but must not drop the last reference
// to it (checked in debug builds). Both tasks belong to the portal and are
// joined when it ends. Locks: the waiter lock and the signal queue's lock
// are leaves; neither is held while the handler runs or a call waits.
//
// Only signals sent by the current owner of the portal's bus name are
// accepted: any other client on the bus could otherwise forge a response or
// an activation.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "base/format.h"
#include "platform/linux/dbus_linux.h"

namespace platform {

inline constexpr std::string_view kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr std::string_view kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr std::string_view kInputCapture = "org.freedesktop.portal.InputCapture";
inline constexpr std::string_view kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The time limits of the portal steps: the ones that may show the user a
// dialog, the other remote-input steps, and zones and barriers.
inline constexpr std::chrono::seconds kPortalDialogTimeout{300};
inline constexpr std::chrono::seconds kPortalStepTimeout{30};
inline constexpr std::chrono::seconds kPortalShortTimeout{10};

// A portal response's results: its string-to-variant map.
using PortalResults = std::map<std::string, dbus::Value, std::less<>>;

// Adds the arguments of a call to the message; `token` is the request's
// handle token (empty for direct calls). Runs on the bus task; returns a
// negative errno on failure as sd-bus does.
using PortalArgs = std::function<int(sd_bus_message* m, const std::string& token)>;
using PortalSignalHandler = std::function<void(const dbus::Signal&)>;

// Whether `err` is the user's refusal (ErrPortalDenied), wraps one, or
// carries its text.
bool PortalDenied(const std::optional<base::Error>& err);

// Writes "[wayland] " and the line to standard error when KESTRELPASS_WL_DEBUG
// is exactly "1". The lines are not translated and never reach the log file.
// Never give it a secret.
bool WlDebugOn();
void WlLogLine(const std::string& line);
template <class... A>
void WlLog(std::string_view format, const A&... args) {
  if (WlDebugOn()) WlLogLine(base::Sprintf(format, args...));
}

class Portal {
 public:
  // Opens a private session-bus connection and starts its tasks. `on_signal`
  // (may be empty) receives every accepted signal that is not a request
  // response.
  [[nodiscard]] static base::Result<std::unique_ptr<Portal>> Open(PortalSignalHandler on_signal = nullptr);
  // Closes like Close().
  ~Portal();
  Portal(const Portal&) = delete;
  Portal& operator=(const Portal&) = delete;

  // Ends the tasks and closes the connection; waiting calls fail. Idempotent.
  // From the signal handler it waits for the bus task only; the routing task
  // ends when the handler returns and is joined when the portal is dropped.
  void Close();
  // Makes every waiting and later call fail soon, without waiting for
  // anything; for a stop request that must not wait for a portal dialog.
  // Close still has to follow.
  void Cancel();

  // The unique name of the connection, as it appears in request paths
  // (":1.23" becomes "1_23").
  const std::string& Sender() const { return sender_; }

  // A new handle token "kestrelpass<pid>_<n>", n counting from 1.
  std::string Token();

  // Calls `interface`.`member` on the portal object with a fresh handle
  // token and waits for its Response, at most `timeout` in all. Returns the
  // results of a successful response; ErrPortalDenied on a refusal.
  [[nodiscard]] base::Result<PortalResults> Request(std::chrono::milliseconds timeout, std::string_view interface,
                                                    std::string_view member, PortalArgs args);

  // Calls a method and waits for its reply (at most `timeout`); returns the
  // reply's values. `path` empty means the portal object.
  [[nodiscard]] base::Result<std::vector<dbus::Value>> Call(std::string_view interface, std::string_view member,
                                                            PortalArgs args,
                                                            std::chrono::milliseconds timeout = kPortalStepTimeout,
                                                            std::string_view path = {});

  // The "version" property of `interface`; 0 when it cannot be read.
  uint32_t Version(std::string_view interface);

  // The EI socket of a session, from `interface`.ConnectToEIS.
  [[nodiscard]] base::Result<base::Fd> ConnectEis(std::string_view interface, const std::string& session);

  struct Impl;

 private:
  explicit Portal(std::unique_ptr<Impl> impl, std::string sender);
  std::unique_ptr<Impl> impl_;  // Kept until destruction: calls in flight use it.
  std::string sender_;
  std::atomic<bool> closed_{false};
};

}  // namespace platform
