// The server's side of an EI connection for the Wayland tests, on the test
// EIS server: the handshake, one seat and one device with every interface,
// resumed. The device's interfaces take the ids after its own: pointer +1,
// absolute pointer +2, scroll +3, button +4, keyboard +5.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ei/fake_eis.h"

namespace testing_wl {

inline constexpr uint64_t kConn = 0x10;
inline constexpr uint64_t kSeat = 0x20;
inline constexpr uint64_t kDev = 0x40;
inline constexpr uint64_t kPointer = kDev + 1;
inline constexpr uint64_t kAbsolute = kDev + 2;
inline constexpr uint64_t kScroll = kDev + 3;
inline constexpr uint64_t kButton = kDev + 4;
inline constexpr uint64_t kKeyboard = kDev + 5;

// Runs the handshake, announces the seat and the device and resumes it.
// False when the client did not take part as expected. `first` bounds the
// wait for the client's first requests (a whole program may still be
// starting); later steps get 30 s each.
inline bool ServeDevice(ei::testing::FakeEis& eis, std::chrono::milliseconds first = std::chrono::seconds(30)) {
  eis.HandshakeVersion(1);
  // The client's handshake ends with its finish request.
  for (bool started = false;; started = true) {
    auto r = eis.Next(started ? std::chrono::milliseconds(std::chrono::seconds(30)) : first);
    if (!r) return false;
    if (r->object == 0 && r->opcode == 1) break;
  }
  eis.Connection(1, kConn, 1);
  eis.Seat(kConn, kSeat, 1);
  eis.SeatName(kSeat, "default");
  eis.Capability(kSeat, 1, "ei_pointer");
  eis.Capability(kSeat, 2, "ei_pointer_absolute");
  eis.Capability(kSeat, 4, "ei_scroll");
  eis.Capability(kSeat, 8, "ei_button");
  eis.Capability(kSeat, 16, "ei_keyboard");
  eis.SeatDone(kSeat);
  auto bind = eis.Next(std::chrono::seconds(30));
  if (!bind || bind->object != kSeat || bind->opcode != 1) return false;
  eis.SeatDevice(kSeat, kDev, 2);
  eis.DeviceName(kDev, "all");
  eis.DeviceType(kDev, 1);
  eis.Region(kDev, 0, 0, 8000, 4000, 1.0f);
  const char* ifaces[] = {"ei_pointer", "ei_pointer_absolute", "ei_scroll", "ei_button", "ei_keyboard"};
  for (uint64_t i = 0; i < 5; ++i) eis.Interface(kDev, kDev + 1 + i, ifaces[i], 1);
  eis.DeviceDone(kDev);
  eis.Resumed(kDev, 2);
  return true;
}

// The next request that is not the device's start of emulation or frame.
inline std::optional<ei::testing::Request> NextEvent(ei::testing::FakeEis& eis) {
  for (;;) {
    auto r = eis.Next(std::chrono::seconds(30));
    if (!r) return r;
    if (r->object == kDev && (r->opcode == 1 || r->opcode == 3)) continue;
    return r;
  }
}

}  // namespace testing_wl
