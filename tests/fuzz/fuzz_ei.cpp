// Feeds arbitrary bytes to the EI message framer and the protocol state, as
// the client's reader does. Beyond the sanitizers it checks the decoder's
// promises: a broken stream ends with kErrBadLength, a broken message with
// kErrTruncated (and changes nothing), every message the client would send
// is whole and well formed, and the device tables stay consistent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ei/ei_errors.h"
#include "ei/session.h"
#include "ei/wire.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

void CheckOutgoing(const std::string& msg) {
  Require(msg.size() >= ei::kHeaderSize, "request shorter than its header");
  Require(msg.size() % 4 == 0, "request not a multiple of 4 bytes");
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<unsigned char>(msg[8 + i])) << (8 * i);
  Require(length == msg.size(), "request length field does not match");
  ei::Framer again;
  again.Append(msg);
  auto m = again.Next();
  Require(m.has_value() && m->has_value(), "request does not frame");
  Require(again.Pending() == 0, "request framed with bytes left over");
}

void CheckTables(const ei::Session& s) {
  for (const auto& [id, dev] : s.Devices()) {
    Require(dev.id == id, "device filed under another id");
    Require(dev.emulating ? dev.seq > 0 : true, "emulating without a sequence");
    for (const auto& [name, sub] : dev.ifaces) Require(sub != id, "device is its own interface");
  }
}

uint64_t Read64(std::string_view& in) {
  uint64_t v = 0;
  for (int i = 0; i < 8 && !in.empty(); ++i) {
    v |= static_cast<uint64_t>(static_cast<unsigned char>(in[0])) << (8 * i);
    in.remove_prefix(1);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  // The first byte chooses the context and how many bytes each read brings;
  // the next eight give the point and the scroll amounts of emulated events.
  const uint8_t mode = data[0];
  const ei::ContextType kind = (mode & 1) != 0 ? ei::Sender : ei::Receiver;
  const size_t chunk = (mode >> 1) == 0 ? SIZE_MAX : (mode >> 1);
  std::string_view params(reinterpret_cast<const char*>(data) + 1, 8);
  const uint64_t p = Read64(params);
  float x, y;
  const auto px = static_cast<uint32_t>(p);
  const auto py = static_cast<uint32_t>(p >> 32);
  std::memcpy(&x, &px, sizeof x);
  std::memcpy(&y, &py, sizeof y);
  std::string_view bytes(reinterpret_cast<const char*>(data) + 9, size - 9);

  ei::Session session(kind, (mode & 2) != 0 ? "fuzz" : "");
  ei::Framer framer;
  uint64_t now = 0;
  while (!bytes.empty()) {
    const size_t n = std::min(chunk, bytes.size());
    framer.Append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    for (;;) {
      auto next = framer.Next();
      if (!next) {
        Require(next.error().Is(ei::kErrBadLength), "framer failed with a foreign error");
        return 0;
      }
      if (!next->has_value()) break;
      const ei::Message& m = **next;
      const size_t objects = session.Objects();
      const uint32_t serial = session.Serial();
      ei::Outcome out = session.Handle(m);
      Require(out.close_fds.empty(), "closed a descriptor that never came");
      for (const std::string& s : out.sends) CheckOutgoing(s);
      CheckTables(session);
      if (out.end) {
        const bool truncated = out.end->Is(ei::kErrTruncated);
        Require(truncated || out.end->Is(ei::kErrDisconnected), "ended with a foreign error");
        Require(!truncated || (out.sends.empty() && out.events.empty() && !out.ready), "truncated message acted");
        Require(!truncated || (session.Objects() == objects && session.Serial() == serial),
                "truncated message changed the state");
        return 0;
      }
      for (std::string_view iface : ei::kBindIfaces) {
        const bool absolute = iface == ei::kPointerAbsolute;
        auto target = session.Pick(iface, absolute ? std::optional(std::pair{x, y}) : std::nullopt);
        if (!target) continue;
        const auto& devs = session.Devices();
        auto dev = devs.find(target->device);
        Require(dev != devs.end() && dev->second.resumed, "picked a device that is not resumed");
        auto sub = dev->second.ifaces.find(iface);
        Require(sub != dev->second.ifaces.end() && sub->second == target->object, "picked a foreign interface");
        for (const std::string& s : session.Emulate(*target, ei::MessageWriter(target->object, 1).Finish(), ++now)) {
          CheckOutgoing(s);
        }
      }
    }
  }
  return 0;
}
