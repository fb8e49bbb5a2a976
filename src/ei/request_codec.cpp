#include "ei/request_codec.h"

#include "ei/wire.h"

namespace ei::requests {

namespace {

// Client-to-server opcodes.
constexpr uint32_t kHandshakeVersion = 0;
constexpr uint32_t kHandshakeFinish = 1;
constexpr uint32_t kHandshakeContextType = 2;
constexpr uint32_t kHandshakeName = 3;
constexpr uint32_t kHandshakeInterfaceVersion = 4;
constexpr uint32_t kConnectionDisconnect = 1;
constexpr uint32_t kPingpongDone = 0;
constexpr uint32_t kSeatBind = 1;
constexpr uint32_t kDeviceStartEmulating = 1;
constexpr uint32_t kDeviceFrame = 3;
constexpr uint32_t kPointerAbsoluteMotion = 1;
constexpr uint32_t kButtonButton = 1;
constexpr uint32_t kScrollDiscrete = 2;
constexpr uint32_t kKeyboardKey = 1;

constexpr uint64_t kHandshakeObject = 0;

}  // namespace

std::string HandshakeVersion(uint32_t version) {
  return MessageWriter(kHandshakeObject, kHandshakeVersion).U32(version).Finish();
}

std::string Finish() { return MessageWriter(kHandshakeObject, kHandshakeFinish).Finish(); }

std::string ContextType(uint32_t kind) {
  return MessageWriter(kHandshakeObject, kHandshakeContextType).U32(kind).Finish();
}

std::string Name(std::string_view name) {
  return MessageWriter(kHandshakeObject, kHandshakeName).String(name).Finish();
}

std::string InterfaceVersion(std::string_view iface, uint32_t version) {
  return MessageWriter(kHandshakeObject, kHandshakeInterfaceVersion).String(iface).U32(version).Finish();
}

std::string Disconnect(uint64_t connection) { return MessageWriter(connection, kConnectionDisconnect).Finish(); }

std::string PingDone(uint64_t ping) { return MessageWriter(ping, kPingpongDone).U64(0).Finish(); }

std::string Bind(uint64_t seat, uint64_t capabilities) {
  return MessageWriter(seat, kSeatBind).U64(capabilities).Finish();
}

std::string StartEmulating(uint64_t device, uint32_t serial, uint32_t sequence) {
  return MessageWriter(device, kDeviceStartEmulating).U32(serial).U32(sequence).Finish();
}

std::string Frame(uint64_t device, uint32_t serial, uint64_t time_us) {
  return MessageWriter(device, kDeviceFrame).U32(serial).U64(time_us).Finish();
}

std::string MotionAbsolute(uint64_t pointer_absolute, float x, float y) {
  return MessageWriter(pointer_absolute, kPointerAbsoluteMotion).F32(x).F32(y).Finish();
}

std::string Button(uint64_t button, uint32_t code, bool press) {
  return MessageWriter(button, kButtonButton).U32(code).U32(press ? 1 : 0).Finish();
}

std::string ScrollDiscrete(uint64_t scroll, int32_t dx, int32_t dy) {
  return MessageWriter(scroll, kScrollDiscrete).I32(dx).I32(dy).Finish();
}

std::string Key(uint64_t keyboard, uint32_t code, bool press) {
  return MessageWriter(keyboard, kKeyboardKey).U32(code).U32(press ? 1 : 0).Finish();
}

}  // namespace ei::requests
