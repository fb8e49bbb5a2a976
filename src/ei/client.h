// The EI client: one connected Unix stream socket to the compositor's EI
// server, in a receiver context (the server sends captured input, reported
// through the callback) or a sender context (the client emulates pointer,
// button, scroll and key input on the server's devices).
//
// Threads: New starts one reader task that handles every server message and
// calls the callback; the callback runs on that task, never under the
// client's lock, and may call any member, including the emitters, Close and
// the destructor. The emitters may be called from any thread; each emitted
// event (start of emulation, the event, its frame) reaches the socket as one
// uninterrupted run of messages.
//
// Lock order: the write lock, then the state lock.
// The whole lock order of the node is in docs/locks.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/task.h"
#include "ei/ei_event.h"
#include "ei/signal.h"

namespace ei {

using Callback = std::function<void(const Event&)>;

struct Timing {
  // Longest time one message may take to reach the socket.
  std::chrono::steady_clock::duration write = std::chrono::seconds(2);
};

class Client {
 public:
  // Ends the client like Close() and waits for the reader task, except when
  // called from the callback, which runs on that task: the task then ends on
  // its own as soon as the callback returns.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fires once, when the client has ended for any reason.
  const Signal& Done() const;
  // Fires once, when the first device of this client is resumed; stays fired.
  const Signal& Ready() const;
  // The error that ended the client; empty while it runs.
  std::optional<base::Error> Err() const;

  // Sends disconnect when the handshake has completed, then ends the client
  // with kErrClosed ("연결을 끊음"). Later calls change nothing. Never blocks
  // beyond the write deadline.
  void Close();

  // Emulate one event on the resumed device with the lowest id that offers
  // the interface (for absolute motion, one whose regions hold the point, or
  // that has none). kErrNoDevice when none qualifies, and nothing is
  // written; else the first write error, which also ends the client. After
  // the client has ended, its ending error.
  [[nodiscard]] base::Result<void> MotionAbsolute(float x, float y);
  [[nodiscard]] base::Result<void> Button(uint32_t code, bool press);
  [[nodiscard]] base::Result<void> ScrollDiscrete(int32_t dx, int32_t dy);
  [[nodiscard]] base::Result<void> Key(uint32_t code, bool press);

  // A copy of the devices the server offers now, lowest id first.
  std::vector<Device> Devices() const;

  struct Impl;

 private:
  friend base::Result<std::unique_ptr<Client>> New(int fd, ContextType kind, std::string name, Callback on,
                                                   Timing timing);
  explicit Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;  // Shared with the reader task.
  base::TaskGroup tasks_;       // The reader task. Declared last: ends first.
};

// Starts a client on `fd`, a connected Unix stream socket, which it owns from
// here on (also when it fails). `name` is sent in the handshake unless empty;
// `on` receives every event (none: events are dropped). Returns at once: the
// handshake runs on the reader task when the server's first message comes.
// Fails only when the reader task cannot start.
[[nodiscard]] base::Result<std::unique_ptr<Client>> New(int fd, ContextType kind, std::string name,
                                                        Callback on = nullptr, Timing timing = {});

}  // namespace ei
