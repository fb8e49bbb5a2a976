// A small layer over sd-bus, the one D-Bus mechanism of the program: the
// keep-awake inhibitions, waking the display, power-off and the shutdown
// notice, and the desktop portal with its zones and idle time.
//
// sd-bus objects are not thread-safe, so a Conn belongs to the thread that
// opened it (or adopted it): every call on it comes from that thread
// (checked in debug builds), except Post, which any thread may use to hand
// the owner work. Most operations open a connection of their own, make their
// calls and close it; a long-lived connection stays on a task of its own that
// runs ProcessUntil, and other threads reach it with Post.
//
// Errors carry kErrBus, so callers that ignore missing services can still
// tell a bus failure from other failures; calls that a Close cut short carry
// kErrClosed.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fd.h"

namespace platform::dbus {

inline constexpr base::ErrorId kErrBus{"dbus"};
inline constexpr base::ErrorId kErrClosed{"dbus closed"};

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

// One value read from a message. Variants are unwrapped; arrays, structures
// and dictionary entries keep their members in `items`. This is the one
// decoder of D-Bus values in the program: what comes from the bus is
// untrusted, so a value of an unexpected type reads as "absent" through the
// typed accessors rather than as a wrong number.
struct Value {
  char type = 0;                 // the D-Bus type letter; 'a' array, 'r' structure, 'e' dictionary entry, 0 none
  uint64_t u = 0;                // y q u t b
  int64_t i = 0;                 // n i x
  double d = 0;                  // d
  std::string s;                 // s o g
  std::vector<Value> items;      // a r e
  std::shared_ptr<base::Fd> fd;  // h: a copy that outlives the message

  std::optional<uint32_t> U32() const;
  std::optional<int32_t> I32() const;
  std::optional<double> F64() const;
  // A string or an object path.
  std::optional<std::string> Text() const;
  // A string-to-variant map.
  bool IsMap() const;
  // The value at `key` of a string-to-variant map; null when absent.
  const Value* At(std::string_view key) const;
  // A short text form for debug lines.
  std::string Show() const;
};

// Containers nested deeper than this are refused: a peer on the bus could
// otherwise make the decoder recurse without bound.
inline constexpr int kMaxDepth = 32;

// Reads the values from the message's read position up to the end of its
// current container (the whole body, for a fresh message).
[[nodiscard]] base::Result<std::vector<Value>> ReadValues(sd_bus_message* m);

// A signal as received, its body decoded.
struct Signal {
  std::string sender;  // the unique bus name of the sender
  std::string path;
  std::string interface;
  std::string member;
  std::vector<Value> body;

  std::string Name() const { return interface + "." + member; }
};

[[nodiscard]] base::Result<Signal> ReadSignal(sd_bus_message* m);

// Adds a call's arguments to its message; returns a negative errno on
// failure as sd-bus does.
using Append = std::function<int(sd_bus_message* m)>;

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
  // Every value left in the reply.
  [[nodiscard]] base::Result<std::vector<Value>> ReadValues() { return dbus::ReadValues(m_); }
  // The unique name of the sender; empty when the message names none.
  std::string Sender() const;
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

  // Refuses further Post calls, runs the work already posted, ends every
  // asynchronous call still in flight with a kErrClosed error, flushes what
  // is queued and closes the connection. Idempotent; calls after it fail.
  void Close();

  // Hands `fn` to the owner thread, which runs it from ProcessUntil (or from
  // Close, at the latest). The one member any thread may call while the
  // connection exists. False when the connection is closed or closing.
  bool Post(std::function<void(Conn&)> fn);

  // The connection's unique name on the bus (":1.23").
  [[nodiscard]] base::Result<std::string> UniqueName();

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

  // Calls a method whose arguments `append` adds, and waits for its reply.
  [[nodiscard]] base::Result<Reply> Call(const Method& m, std::optional<std::chrono::milliseconds> timeout,
                                         const Append& append);

  // Sends a call and returns at once; `done` runs on the owner thread from
  // ProcessUntil with the reply, with the service's error (its name and
  // message, kErrBus), with sd-bus's own time-out error after `timeout`, or
  // from Close with kErrClosed. It runs before any later message is handled.
  // Not called when sending fails: the error is returned instead.
  using Done = std::function<void(base::Result<Reply>)>;
  [[nodiscard]] base::Result<void> CallAsync(const Method& m, std::chrono::milliseconds timeout, const Append& append,
                                             Done done);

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

  // Calls `on_message` for every message that the match rule selects (the
  // D-Bus match rule syntax: "type='signal',interface='...'"). Delivered
  // from ProcessUntil only. The match lasts as long as the connection.
  [[nodiscard]] base::Result<void> AddMatch(const char* rule, std::function<void(sd_bus_message*)> on_message);

  // Handles incoming messages and posted work until `stop` is requested or
  // the connection breaks; answers the failure in the latter case.
  [[nodiscard]] base::Result<void> ProcessUntil(std::stop_token stop);

 private:
  struct Impl;
  explicit Conn(std::unique_ptr<Impl> impl);
  int NewCall(const Method& m, sd_bus_message** msg);
  // Runs the posted work; `closing` refuses more first.
  void RunPosted(bool closing);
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
