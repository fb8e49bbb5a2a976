// The requests the client sends, each encoded as one whole message. The
// opcodes are numbered per interface for the client-to-server direction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ei::requests {

// ei_handshake (always object 0 while handshaking).
std::string HandshakeVersion(uint32_t version);
std::string Finish();
std::string ContextType(uint32_t kind);
std::string Name(std::string_view name);
std::string InterfaceVersion(std::string_view iface, uint32_t version);

// ei_connection.
std::string Disconnect(uint64_t connection);

// ei_pingpong: the answer to a ping, always carrying 0.
std::string PingDone(uint64_t ping);

// ei_seat.
std::string Bind(uint64_t seat, uint64_t capabilities);

// ei_device.
std::string StartEmulating(uint64_t device, uint32_t serial, uint32_t sequence);
std::string Frame(uint64_t device, uint32_t serial, uint64_t time_us);

// The device interfaces. States are 1 pressed, 0 released.
std::string MotionAbsolute(uint64_t pointer_absolute, float x, float y);
std::string Button(uint64_t button, uint32_t code, bool press);
std::string ScrollDiscrete(uint64_t scroll, int32_t dx, int32_t dy);
std::string Key(uint64_t keyboard, uint32_t code, bool press);

}  // namespace ei::requests
