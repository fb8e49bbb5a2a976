// What the client reports and what it knows of the server's devices.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ei {

// The role of the client, chosen at creation.
enum class ContextType : uint32_t {
  Receiver = 1,  // the server sends captured input
  Sender = 2,    // the client emulates input on the server's devices
};
inline constexpr ContextType Receiver = ContextType::Receiver;
inline constexpr ContextType Sender = ContextType::Sender;

enum EventType : uint32_t {
  EvStart = 1,           // Device: the server started emulation on it
  EvStop = 2,            // Device
  EvMotion = 3,          // Device, x = dx, y = dy (relative motion)
  EvAbsolute = 4,        // Device, x, y
  EvButton = 5,          // Device, code (evdev button code), press
  EvScroll = 6,          // Device, x, y (smooth scroll amounts)
  EvScrollDiscrete = 7,  // Device, dx, dy (120ths of a detent)
  EvKey = 8,             // Device, code (evdev key code), press
  EvFrame = 9,           // Device: the end of one frame of events
  EvDevices = 10,        // Device: it completed, was resumed, paused or destroyed
};

struct Event {
  EventType type = EvFrame;
  uint64_t device = 0;  // 0 for an object that belongs to no device
  float x = 0;
  float y = 0;
  int32_t dx = 0;
  int32_t dy = 0;
  uint32_t code = 0;
  bool press = false;

  bool operator==(const Event&) const = default;
};

// A rectangle in the server's logical coordinate space.
struct Region {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  float scale = 1;

  // Whether the point lies inside, compared as 32-bit floats as the server
  // sends them: x <= px < x + w and y <= py < y + h.
  bool Holds(float px, float py) const;

  bool operator==(const Region&) const = default;
};

// The interface names of the five device interfaces.
inline constexpr std::string_view kPointer = "ei_pointer";
inline constexpr std::string_view kPointerAbsolute = "ei_pointer_absolute";
inline constexpr std::string_view kScroll = "ei_scroll";
inline constexpr std::string_view kButton = "ei_button";
inline constexpr std::string_view kKeyboard = "ei_keyboard";

struct Device {
  uint64_t id = 0;  // the device object id
  std::string name;
  std::vector<Region> regions;
  std::map<std::string, uint64_t, std::less<>> ifaces;  // interface name -> object id on this device
  bool done = false;                                    // interfaces and regions are complete
  bool resumed = false;                                 // usable for emulation
  bool emulating = false;                               // start_emulating was sent since the last resume
  uint32_t seq = 0;                                     // raised by one each time emulation starts

  bool Has(std::string_view iface) const { return ifaces.contains(iface); }
};

}  // namespace ei
