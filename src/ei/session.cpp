#include "ei/session.h"

#include <utility>

#include "base/system.h"
#include "ei/ei_errors.h"
#include "ei/request_codec.h"

namespace ei {

const Supported kSupported[10] = {
    {"ei_connection", 1}, {"ei_callback", 1},    {"ei_pingpong", 1}, {"ei_seat", 1}, {"ei_device", 2},
    {kPointer, 1},        {kPointerAbsolute, 1}, {kScroll, 1},       {kButton, 1},   {kKeyboard, 1},
};

const std::string_view kBindIfaces[5] = {kPointer, kPointerAbsolute, kScroll, kButton, kKeyboard};

namespace {

// Server-to-client opcodes.
enum HandshakeEvent : uint32_t { kHsVersion = 0, kHsInterfaceVersion = 1, kHsConnection = 2 };
enum ConnectionEvent : uint32_t { kConnDisconnected = 0, kConnSeat = 1, kConnInvalidObject = 2, kConnPing = 3 };
enum SeatEvent : uint32_t { kSeatDestroyed = 0, kSeatName = 1, kSeatCapability = 2, kSeatDone = 3, kSeatDevice = 4 };
enum DeviceEvent : uint32_t {
  kDevDestroyed = 0,
  kDevName = 1,
  kDevType = 2,
  kDevDimensions = 3,
  kDevRegion = 4,
  kDevInterface = 5,
  kDevDone = 6,
  kDevResumed = 7,
  kDevPaused = 8,
  kDevStartEmulating = 9,
  kDevStopEmulating = 10,
  kDevFrame = 11,
  kDevRegionMappingId = 12,
};
constexpr uint32_t kSubDestroyed = 0;
constexpr uint32_t kCallbackDone = 0;
constexpr uint32_t kPointerMotion = 1;
constexpr uint32_t kAbsoluteMotion = 1;
constexpr uint32_t kScrollSmooth = 1;
constexpr uint32_t kScrollDiscrete = 2;
constexpr uint32_t kScrollStop = 3;
constexpr uint32_t kButtonButton = 1;
constexpr uint32_t kKeyboardKeymap = 1;
constexpr uint32_t kKeyboardKey = 2;
constexpr uint32_t kKeyboardModifiers = 3;

constexpr uint32_t kHandshakeVersion = 1;

Event Report(EventType type, uint64_t device) {
  Event ev;
  ev.type = type;
  ev.device = device;
  return ev;
}

}  // namespace

bool Region::Holds(float px, float py) const {
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  return fx <= px && px < fx + static_cast<float>(w) && fy <= py && py < fy + static_cast<float>(h);
}

Session::Session(ContextType kind, std::string name) : kind_(kind), name_(std::move(name)) {
  objs_[0] = Object{"ei_handshake", 1, Role::Handshake, 0};
}

Session::~Session() {
  for (int fd : fds_) static_cast<void>(base::system::Close(fd));
}

std::vector<int> Session::QueueFds(std::span<const int> fds) {
  std::vector<int> refused;
  for (int fd : fds) {
    if (fds_.size() < kMaxQueuedFds) {
      fds_.push_back(fd);
    } else {
      refused.push_back(fd);
    }
  }
  return refused;
}

std::vector<int> Session::TakeFds() {
  std::vector<int> all(fds_.begin(), fds_.end());
  fds_.clear();
  return all;
}

Outcome Session::Handle(const Message& m) {
  Outcome out;
  auto it = objs_.find(m.object);
  if (it == objs_.end()) return out;
  // A copy: the handlers may forget the object.
  const Object obj = it->second;
  ArgReader args(m.body);
  switch (obj.role) {
    case Role::Handshake:
      OnHandshake(m, args, out);
      break;
    case Role::Connection:
      OnConnection(m, args, out);
      break;
    case Role::Seat:
      OnSeat(m, args, out);
      break;
    case Role::Device:
      OnDevice(m, args, out);
      break;
    case Role::Sub:
      OnSub(m, obj, args, out);
      break;
  }
  if (args.Truncated()) {
    // Every handler reads all its arguments before it acts, so a truncated
    // message has changed nothing; only its end remains to report.
    Outcome ended;
    ended.end = TruncatedError();
    return ended;
  }
  return out;
}

bool Session::Register(uint64_t id, Object obj) {
  // A live id given again is the server's fault; keeping the first object
  // keeps every table consistent.
  if (objs_.contains(id)) return false;
  objs_.emplace(id, std::move(obj));
  return true;
}

void Session::Forget(uint64_t id) {
  auto it = objs_.find(id);
  if (it == objs_.end()) return;
  const Object obj = std::move(it->second);
  objs_.erase(it);
  switch (obj.role) {
    case Role::Seat:
      seat_caps_.erase(id);
      break;
    case Role::Device:
      if (auto dev = devices_.find(id); dev != devices_.end()) {
        for (const auto& [name, sub] : dev->second.ifaces) {
          auto s = objs_.find(sub);
          if (s != objs_.end() && s->second.role == Role::Sub && s->second.device == id) objs_.erase(s);
        }
        devices_.erase(dev);
      }
      break;
    case Role::Sub:
      if (auto dev = devices_.find(obj.device); dev != devices_.end()) {
        auto name = dev->second.ifaces.find(obj.iface);
        if (name != dev->second.ifaces.end() && name->second == id) dev->second.ifaces.erase(name);
      }
      break;
    case Role::Handshake:
    case Role::Connection:
      break;
  }
}

void Session::OnHandshake(const Message& m, ArgReader& args, Outcome& out) {
  switch (m.opcode) {
    case kHsVersion: {
      args.U32();  // The server's version; we speak version 1 only.
      if (args.Truncated()) return;
      out.sends.push_back(requests::HandshakeVersion(kHandshakeVersion));
      out.sends.push_back(requests::ContextType(static_cast<uint32_t>(kind_)));
      if (!name_.empty()) out.sends.push_back(requests::Name(name_));
      for (const Supported& s : kSupported) out.sends.push_back(requests::InterfaceVersion(s.name, s.version));
      out.sends.push_back(requests::Finish());
      return;
    }
    case kHsInterfaceVersion:
      args.String();
      args.U32();
      return;
    case kHsConnection: {
      const uint32_t serial = args.U32();
      const uint64_t id = args.U64();
      const uint32_t version = args.U32();
      if (args.Truncated()) return;
      serial_ = serial;
      // The handshake object goes first, so a connection given id 0 survives.
      Forget(m.object);
      if (Register(id, Object{"ei_connection", version, Role::Connection, 0})) conn_id_ = id;
      return;
    }
    default:
      return;
  }
}

void Session::OnConnection(const Message& m, ArgReader& args, Outcome& out) {
  switch (m.opcode) {
    case kConnDisconnected: {
      args.U32();  // last serial
      const uint32_t reason = args.U32();
      const std::string explanation = args.String();
      if (args.Truncated()) return;
      out.end = DisconnectedError(reason, explanation);
      return;
    }
    case kConnSeat: {
      const uint64_t id = args.U64();
      const uint32_t version = args.U32();
      if (args.Truncated()) return;
      if (Register(id, Object{"ei_seat", version, Role::Seat, 0})) seat_caps_[id];
      return;
    }
    case kConnInvalidObject:
      args.U32();
      args.U64();
      return;
    case kConnPing: {
      const uint64_t id = args.U64();
      args.U32();  // version
      if (args.Truncated()) return;
      // The ping object lives only for this answer, so it is not registered.
      out.sends.push_back(requests::PingDone(id));
      return;
    }
    default:
      return;
  }
}

void Session::OnSeat(const Message& m, ArgReader& args, Outcome& out) {
  switch (m.opcode) {
    case kSeatDestroyed: {
      const uint32_t serial = args.U32();
      if (args.Truncated()) return;
      serial_ = serial;
      Forget(m.object);
      return;
    }
    case kSeatName:
      args.String();
      return;
    case kSeatCapability: {
      const uint64_t mask = args.U64();
      std::string iface = args.String();
      if (args.Truncated()) return;
      if (auto caps = seat_caps_.find(m.object); caps != seat_caps_.end()) caps->second[std::move(iface)] = mask;
      return;
    }
    case kSeatDone: {
      uint64_t mask = 0;
      if (auto caps = seat_caps_.find(m.object); caps != seat_caps_.end()) {
        for (std::string_view iface : kBindIfaces) {
          if (auto c = caps->second.find(iface); c != caps->second.end()) mask |= c->second;
        }
      }
      out.sends.push_back(requests::Bind(m.object, mask));
      return;
    }
    case kSeatDevice: {
      const uint64_t id = args.U64();
      const uint32_t version = args.U32();
      if (args.Truncated()) return;
      if (Register(id, Object{"ei_device", version, Role::Device, id})) {
        Device dev;
        dev.id = id;
        devices_[id] = std::move(dev);
      }
      return;
    }
    default:
      return;
  }
}

void Session::OnDevice(const Message& m, ArgReader& args, Outcome& out) {
  auto found = devices_.find(m.object);
  if (found == devices_.end()) return;
  Device& dev = found->second;
  const uint64_t id = m.object;
  switch (m.opcode) {
    case kDevDestroyed: {
      const uint32_t serial = args.U32();
      if (args.Truncated()) return;
      serial_ = serial;
      Forget(id);  // dev is gone from here on
      out.events.push_back(Report(EvDevices, id));
      return;
    }
    case kDevName: {
      std::string name = args.String();
      if (args.Truncated()) return;
      dev.name = std::move(name);
      return;
    }
    case kDevType:
      args.U32();
      return;
    case kDevDimensions:
      args.U32();
      args.U32();
      return;
    case kDevRegion: {
      Region r;
      r.x = args.U32();
      r.y = args.U32();
      r.w = args.U32();
      r.h = args.U32();
      r.scale = args.F32();
      if (args.Truncated()) return;
      dev.regions.push_back(r);
      return;
    }
    case kDevInterface: {
      const uint64_t sub = args.U64();
      std::string iface = args.String();
      const uint32_t version = args.U32();
      if (args.Truncated()) return;
      if (Register(sub, Object{iface, version, Role::Sub, id})) dev.ifaces[std::move(iface)] = sub;
      return;
    }
    case kDevDone:
      dev.done = true;
      out.events.push_back(Report(EvDevices, id));
      return;
    case kDevResumed: {
      const uint32_t serial = args.U32();
      if (args.Truncated()) return;
      serial_ = serial;
      dev.resumed = true;
      if (!ready_) {
        ready_ = true;
        out.ready = true;
      }
      out.events.push_back(Report(EvDevices, id));
      return;
    }
    case kDevPaused: {
      const uint32_t serial = args.U32();
      if (args.Truncated()) return;
      serial_ = serial;
      dev.resumed = false;
      dev.emulating = false;
      out.events.push_back(Report(EvDevices, id));
      return;
    }
    case kDevStartEmulating: {
      const uint32_t serial = args.U32();
      args.U32();  // the server's sequence
      if (args.Truncated()) return;
      serial_ = serial;
      out.events.push_back(Report(EvStart, id));
      return;
    }
    case kDevStopEmulating: {
      const uint32_t serial = args.U32();
      if (args.Truncated()) return;
      serial_ = serial;
      out.events.push_back(Report(EvStop, id));
      return;
    }
    case kDevFrame: {
      const uint32_t serial = args.U32();
      args.U64();  // time
      if (args.Truncated()) return;
      serial_ = serial;
      out.events.push_back(Report(EvFrame, id));
      return;
    }
    case kDevRegionMappingId:
      args.String();
      return;
    default:
      return;
  }
}

void Session::OnSub(const Message& m, const Object& obj, ArgReader& args, Outcome& out) {
  const std::string_view iface = obj.iface;
  if (iface == "ei_callback" && m.opcode == kCallbackDone) {
    args.U64();
    if (args.Truncated()) return;
    Forget(m.object);
    return;
  }
  if (m.opcode == kSubDestroyed) {
    const uint32_t serial = args.U32();
    if (args.Truncated()) return;
    serial_ = serial;
    Forget(m.object);
    return;
  }
  Event ev = Report(EvFrame, obj.device);
  if (iface == kPointer && m.opcode == kPointerMotion) {
    ev.type = EvMotion;
    ev.x = args.F32();
    ev.y = args.F32();
  } else if (iface == kPointerAbsolute && m.opcode == kAbsoluteMotion) {
    ev.type = EvAbsolute;
    ev.x = args.F32();
    ev.y = args.F32();
  } else if (iface == kScroll && m.opcode == kScrollSmooth) {
    ev.type = EvScroll;
    ev.x = args.F32();
    ev.y = args.F32();
  } else if (iface == kScroll && m.opcode == kScrollDiscrete) {
    ev.type = EvScrollDiscrete;
    ev.dx = args.I32();
    ev.dy = args.I32();
  } else if (iface == kScroll && m.opcode == kScrollStop) {
    args.U32();
    args.U32();
    args.U32();
    return;
  } else if (iface == kButton && m.opcode == kButtonButton) {
    ev.type = EvButton;
    ev.code = args.U32();
    ev.press = args.U32() != 0;
  } else if (iface == kKeyboard && m.opcode == kKeyboardKeymap) {
    args.U32();  // type
    args.U32();  // size
    if (args.Truncated()) return;
    // The keymap itself is not used; its descriptor must not stay open.
    if (!fds_.empty()) {
      out.close_fds.push_back(fds_.front());
      fds_.pop_front();
    }
    return;
  } else if (iface == kKeyboard && m.opcode == kKeyboardKey) {
    ev.type = EvKey;
    ev.code = args.U32();
    ev.press = args.U32() != 0;
  } else if (iface == kKeyboard && m.opcode == kKeyboardModifiers) {
    const uint32_t serial = args.U32();
    for (int i = 0; i < 4; ++i) args.U32();
    if (args.Truncated()) return;
    serial_ = serial;
    return;
  } else {
    return;
  }
  if (args.Truncated()) return;
  out.events.push_back(ev);
}

std::optional<Target> Session::Pick(std::string_view iface, std::optional<std::pair<float, float>> point) const {
  // The map is ordered by id, so the first device that qualifies has the lowest id.
  for (const auto& [id, dev] : devices_) {
    if (!dev.resumed) continue;
    auto sub = dev.ifaces.find(iface);
    if (sub == dev.ifaces.end()) continue;
    if (point && !dev.regions.empty()) {
      bool inside = false;
      for (const Region& r : dev.regions) inside = inside || r.Holds(point->first, point->second);
      if (!inside) continue;
    }
    return Target{id, sub->second};
  }
  return std::nullopt;
}

std::vector<std::string> Session::Emulate(const Target& target, std::string event, uint64_t time_us) {
  std::vector<std::string> sends;
  if (auto dev = devices_.find(target.device); dev != devices_.end() && !dev->second.emulating) {
    dev->second.emulating = true;
    ++dev->second.seq;
    sends.push_back(requests::StartEmulating(target.device, serial_, dev->second.seq));
  }
  sends.push_back(std::move(event));
  sends.push_back(requests::Frame(target.device, serial_, time_us));
  return sends;
}

std::optional<std::string> Session::Disconnect() const {
  if (conn_id_ == 0 || !objs_.contains(conn_id_)) return std::nullopt;
  return requests::Disconnect(conn_id_);
}

}  // namespace ei
