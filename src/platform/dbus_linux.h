// A small layer over sd-bus for the session services: keep-awake
// inhibitions, waking the display, power-off and the shutdown notice.
//
// sd-bus objects are not thread-safe, so a Conn belongs to the thread that
// opened it: every call on it comes from that thread (checked in debug
// builds). Most operations open a connection of their own, make their calls
// and close it; a long-lived watch keeps its connection on its own task.
//
// Errors carry kErrBus, so callers that ignore missing services can still
// tell a bus failure from other failures.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/fd.h"

namespace platform::dbus {

inline constexpr base::ErrorId kErrBus{"dbus"};

enum class BusKind {
  kSession,  // DBUS_SESSION_BUS_ADDRESS, else the user's bus
  kSystem,   // DBUS_SYSTEM_BUS_ADDRESS, else the system bus
};

// Where a method lives.
struct Method {
  const char* service;
  const char* path;
  const char* interface;
  const char* member;
};

// A method's reply, read in order by its Read functions. Owned by the
// thread of the connection that received it.
class Reply {
 public:
  explicit Reply(sd_bus_message* m) : m_(m) {}
  ~Reply() { sd_bus_message_unref(m_); }
  Reply(Reply&& other) noexcept : m_(std::exchange(other.m_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    std::swap(m_, other.m_);
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  [[nodiscard]] base::Result<uint32_t> ReadU32();
  [[nodiscard]] base::Result<bool> ReadBool();
  [[nodiscard]] base::Result<std::string> ReadString();
  // A descriptor passed in the reply, duplicated so that it outlives the
  // message; the caller owns the copy.
  [[nodiscard]] base::Result<base::Fd> ReadFd();
  sd_bus_message* Get() const { return m_; }

 private:
  sd_bus_message* m_;
};

class Conn {
 public:
  // Opens a fresh connection of the calling thread, which then owns it.
  [[nodiscard]] static base::Result<Conn> Open(BusKind kind);
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) = delete;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Hands the connection to the calling thread. The caller makes sure that
  // the previous owner no longer uses it (both under one lock, say).
  void Adopt();

  // Flushes what is queued and closes the connection. Idempotent.
  void Close();

  // Calls a method and waits for its reply, at most `timeout` when one is
  // given (sd-bus's own default otherwise). `types` and the arguments are
  // those of sd_bus_message_append.
  template <class... A>
  [[nodiscard]] base::Result<Reply> Call(const Method& m, std::optional<std::chrono::milliseconds> timeout,
                                         const char* types, A... args) {
    sd_bus_message* msg = nullptr;
    if (int r = NewCall(m, &msg); r < 0) return base::Fail(Failed("sd_bus_message_new_method_call", m, r));
    if (types && *types) {
      if (int r = sd_bus_message_append(msg, types, args...); r < 0) {
        sd_bus_message_unref(msg);
        return base::Fail(Failed("sd_bus_message_append", m, r));
      }
    }
    return Send(m, msg, timeout);
  }

  // Reads a property (org.freedesktop.DBus.Properties.Get); the reply is
  // positioned inside the variant, so its Read functions read the value.
  [[nodiscard]] base::Result<Reply> Property(const char* service, const char* path, const char* interface,
                                             const char* name, std::optional<std::chrono::milliseconds> timeout);

  // The unique name that currently owns a well-known name.
  [[nodiscard]] base::Result<std::string> NameOwner(const char* name);

  // Calls `on_signal` for every signal of `interface`.`member` sent by
  // `sender` on `path`. Delivered from ProcessUntil only. The match lasts as
  // long as the connection.
  [[nodiscard]] base::Result<void> MatchSignal(const char* sender, const char* path, const char* interface,
                                               const char* member, std::function<void(sd_bus_message*)> on_signal);

  // Handles incoming messages until `stop` is requested or the connection
  // breaks; answers the failure in the latter case.
  [[nodiscard]] base::Result<void> ProcessUntil(std::stop_token stop);

 private:
  struct Impl;
  explicit Conn(std::unique_ptr<Impl> impl);
  int NewCall(const Method& m, sd_bus_message** msg);
  static base::Error Failed(const char* what, const Method& m, int r);
  base::Result<Reply> Send(const Method& m, sd_bus_message* msg, std::optional<std::chrono::milliseconds> timeout);

  std::unique_ptr<Impl> impl_;
};

// Opens a new connection, calls the method with no arguments or those given,
// waits for the reply and closes the connection; every failure is ignored.
template <class... A>
void SessionCall(const Method& m, const char* types = "", A... args) {
  auto conn = Conn::Open(BusKind::kSession);
  if (conn) static_cast<void>(conn->Call(m, std::nullopt, types, args...));
}

}  // namespace platform::dbus
