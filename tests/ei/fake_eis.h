// A scripted EI server for the client tests, written apart from the client:
// it has its own encoder and decoder, taken from the public EI protocol
// description (message header: object id u64, length u32, opcode u32, all
// little-endian; strings with a length that counts the terminating zero,
// padded to 4 bytes; descriptors as SCM_RIGHTS beside the bytes). It shares
// no code with the client, so a misreading of the protocol in one does not
// pass unnoticed through the other.
//
// The test drives it step by step from one thread: it sends events and reads
// the client's requests with a time limit, so a missing request fails the
// test instead of hanging it.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ei::testing {

// One argument of an event, by the type letters of the protocol description.
struct Arg {
  char type = 'u';  // 'u' u32, 'i' i32, 't' u64, 'n' new object id, 'f' float, 's' string, 'h' descriptor
  uint64_t number = 0;
  float real = 0;
  std::string text;
  int fd = -1;
};
inline Arg Number(char type, uint64_t v) {
  Arg a;
  a.type = type;
  a.number = v;
  return a;
}
inline Arg U(uint32_t v) { return Number('u', v); }
inline Arg I(int32_t v) { return Number('i', static_cast<uint32_t>(v)); }
inline Arg T(uint64_t v) { return Number('t', v); }
inline Arg N(uint64_t v) { return Number('n', v); }
inline Arg F(float v) {
  Arg a;
  a.type = 'f';
  a.real = v;
  return a;
}
inline Arg S(std::string v) {
  Arg a;
  a.type = 's';
  a.text = std::move(v);
  return a;
}
inline Arg H(int fd) {
  Arg a;
  a.type = 'h';
  a.fd = fd;
  return a;
}

// A request as it came from the client, with a cursor over its arguments.
struct Request {
  uint64_t object = 0;
  uint32_t opcode = 0;
  std::string args;
  size_t at = 0;
  bool short_read = false;  // an argument ran past the end

  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  float f32();
  std::string str();
  bool Consumed() const { return at == args.size() && !short_read; }
};

class FakeEis {
 public:
  // Opens a connected pair of Unix stream sockets.
  FakeEis();
  ~FakeEis();
  FakeEis(const FakeEis&) = delete;
  FakeEis& operator=(const FakeEis&) = delete;

  // The client's end, handed over once.
  int TakeClientFd();
  // The server's end, for tests that need the raw socket.
  int ServerFd() const { return server_; }

  // Sends one event; 'h' arguments travel as descriptors with its bytes.
  void Send(uint64_t object, uint32_t opcode, std::initializer_list<Arg> args);
  // The bytes of one event, for tests that cut or join them.
  static std::string Encode(uint64_t object, uint32_t opcode, std::initializer_list<Arg> args);
  // Writes bytes as they are, with descriptors passed beside them.
  void SendRaw(std::string_view bytes, const std::vector<int>& fds = {});

  // The next request, or nothing when none came within `limit` or the
  // client hung up.
  std::optional<Request> Next(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the client hung up (end of stream) within `limit`, with no
  // further request before it.
  bool HungUp(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether a request is waiting right now (checks without waiting).
  bool Quiet();

  // The events of the protocol, by interface.
  void HandshakeVersion(uint32_t version) { Send(0, 0, {U(version)}); }
  void InterfaceVersion(std::string name, uint32_t version) { Send(0, 1, {S(std::move(name)), U(version)}); }
  void Connection(uint32_t serial, uint64_t id, uint32_t version) { Send(0, 2, {U(serial), N(id), U(version)}); }

  void Disconnected(uint64_t conn, uint32_t serial, uint32_t reason, std::string why) {
    Send(conn, 0, {U(serial), U(reason), S(std::move(why))});
  }
  void Seat(uint64_t conn, uint64_t seat, uint32_t version) { Send(conn, 1, {N(seat), U(version)}); }
  void InvalidObject(uint64_t conn, uint32_t serial, uint64_t id) { Send(conn, 2, {U(serial), T(id)}); }
  void Ping(uint64_t conn, uint64_t ping, uint32_t version) { Send(conn, 3, {N(ping), U(version)}); }

  void Destroyed(uint64_t object, uint32_t serial) { Send(object, 0, {U(serial)}); }
  void SeatName(uint64_t seat, std::string name) { Send(seat, 1, {S(std::move(name))}); }
  void Capability(uint64_t seat, uint64_t mask, std::string iface) { Send(seat, 2, {T(mask), S(std::move(iface))}); }
  void SeatDone(uint64_t seat) { Send(seat, 3, {}); }
  void SeatDevice(uint64_t seat, uint64_t device, uint32_t version) { Send(seat, 4, {N(device), U(version)}); }

  void DeviceName(uint64_t dev, std::string name) { Send(dev, 1, {S(std::move(name))}); }
  void DeviceType(uint64_t dev, uint32_t type) { Send(dev, 2, {U(type)}); }
  void Dimensions(uint64_t dev, uint32_t w, uint32_t h) { Send(dev, 3, {U(w), U(h)}); }
  void Region(uint64_t dev, uint32_t x, uint32_t y, uint32_t w, uint32_t h, float scale) {
    Send(dev, 4, {U(x), U(y), U(w), U(h), F(scale)});
  }
  void Interface(uint64_t dev, uint64_t id, std::string iface, uint32_t version) {
    Send(dev, 5, {N(id), S(std::move(iface)), U(version)});
  }
  void DeviceDone(uint64_t dev) { Send(dev, 6, {}); }
  void Resumed(uint64_t dev, uint32_t serial) { Send(dev, 7, {U(serial)}); }
  void Paused(uint64_t dev, uint32_t serial) { Send(dev, 8, {U(serial)}); }
  void StartEmulating(uint64_t dev, uint32_t serial, uint32_t seq) { Send(dev, 9, {U(serial), U(seq)}); }
  void StopEmulating(uint64_t dev, uint32_t serial) { Send(dev, 10, {U(serial)}); }
  void Frame(uint64_t dev, uint32_t serial, uint64_t time) { Send(dev, 11, {U(serial), T(time)}); }
  void RegionMappingId(uint64_t dev, std::string id) { Send(dev, 12, {S(std::move(id))}); }

  void Motion(uint64_t pointer, float dx, float dy) { Send(pointer, 1, {F(dx), F(dy)}); }
  void Absolute(uint64_t pointer, float x, float y) { Send(pointer, 1, {F(x), F(y)}); }
  void Scroll(uint64_t scroll, float x, float y) { Send(scroll, 1, {F(x), F(y)}); }
  void ScrollDiscrete(uint64_t scroll, int32_t x, int32_t y) { Send(scroll, 2, {I(x), I(y)}); }
  void ScrollStop(uint64_t scroll) { Send(scroll, 3, {U(1), U(1), U(0)}); }
  void ButtonEvent(uint64_t button, uint32_t code, uint32_t state) { Send(button, 1, {U(code), U(state)}); }
  void Keymap(uint64_t kbd, uint32_t type, uint32_t size, int fd) { Send(kbd, 1, {U(type), U(size), H(fd)}); }
  void KeymapNoFd(uint64_t kbd, uint32_t type, uint32_t size) { Send(kbd, 1, {U(type), U(size)}); }
  void KeyEvent(uint64_t kbd, uint32_t code, uint32_t state) { Send(kbd, 2, {U(code), U(state)}); }
  void Modifiers(uint64_t kbd, uint32_t serial) { Send(kbd, 3, {U(serial), U(1), U(0), U(0), U(0)}); }

 private:
  bool Fill(std::chrono::milliseconds limit);

  int server_ = -1;
  int client_ = -1;
  std::string in_;  // bytes read from the client, not yet cut into requests
  bool eof_ = false;
};

}  // namespace ei::testing
