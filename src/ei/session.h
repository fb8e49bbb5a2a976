// The protocol state of one EI connection, without any I/O: it takes the
// server's messages and descriptors and says what to send, what to report and
// when to end. ei::Client drives it under its lock; the fuzz target and the
// tests drive it directly.
//
// Not thread-safe: one owner at a time (the client's lock).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ei/ei_event.h"
#include "ei/wire.h"

namespace ei {

// The interfaces and versions the client announces in the handshake, in order.
struct Supported {
  std::string_view name;
  uint32_t version;
};
extern const Supported kSupported[10];

// The interfaces whose seat capabilities the client binds.
extern const std::string_view kBindIfaces[5];

// Descriptors held at most; the server has no reason to send more before a
// keymap takes them, and every one held is a descriptor of this process.
inline constexpr size_t kMaxQueuedFds = 32;

// What one message asks of the client, in the order it must happen: close
// descriptors, write the messages, fire the ready signal, report the events,
// then end the client when `end` holds an error.
struct Outcome {
  std::vector<int> close_fds;
  std::vector<std::string> sends;
  bool ready = false;
  std::vector<Event> events;
  std::optional<base::Error> end;
};

// Where one emulated event goes: a device and its interface object.
struct Target {
  uint64_t device = 0;
  uint64_t object = 0;
};

class Session {
 public:
  Session(ContextType kind, std::string name);
  // Closes the descriptors still queued.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Handles one message of the server. Unknown objects and opcodes are
  // ignored; a message too short for its arguments ends the client and
  // changes nothing.
  Outcome Handle(const Message& m);

  // Takes descriptors that arrived as ancillary data, oldest first. Returns
  // the ones refused because the queue is full; the caller closes them.
  std::vector<int> QueueFds(std::span<const int> fds);
  // Empties the descriptor queue; the caller closes what it gets.
  std::vector<int> TakeFds();

  // The resumed device with the interface and the lowest id; with a point,
  // only devices without regions or with a region that holds it qualify.
  std::optional<Target> Pick(std::string_view iface, std::optional<std::pair<float, float>> point) const;

  // The messages of one emulated event on `target`: start_emulating when
  // emulation starts now, then `event`, then a frame stamped `time_us`.
  std::vector<std::string> Emulate(const Target& target, std::string event, uint64_t time_us);

  // The disconnect request, once the connection object is known.
  std::optional<std::string> Disconnect() const;

  uint32_t Serial() const { return serial_; }
  const std::map<uint64_t, Device>& Devices() const { return devices_; }
  size_t Objects() const { return objs_.size(); }

 private:
  // How an object was created, which decides who handles its messages.
  enum class Role { Handshake, Connection, Seat, Device, Sub };
  struct Object {
    std::string iface;
    uint32_t version = 0;
    Role role = Role::Sub;
    uint64_t device = 0;  // the device a sub-object belongs to, 0 for none
  };

  void OnHandshake(const Message& m, ArgReader& args, Outcome& out);
  void OnConnection(const Message& m, ArgReader& args, Outcome& out);
  void OnSeat(const Message& m, ArgReader& args, Outcome& out);
  void OnDevice(const Message& m, ArgReader& args, Outcome& out);
  void OnSub(const Message& m, const Object& obj, ArgReader& args, Outcome& out);
  // Adds an object; false (and nothing added) when the id is in use.
  bool Register(uint64_t id, Object obj);
  // Drops an object with everything that hangs on it: a seat's capability
  // table, a device's record and interface objects, a sub-object's entry in
  // its device's interfaces.
  void Forget(uint64_t id);

  const ContextType kind_;
  const std::string name_;
  uint32_t serial_ = 0;
  uint64_t conn_id_ = 0;
  bool ready_ = false;
  std::map<uint64_t, Object> objs_;
  std::map<uint64_t, Device> devices_;
  std::map<uint64_t, std::map<std::string, uint64_t, std::less<>>> seat_caps_;
  std::deque<int> fds_;
};

}  // namespace ei
