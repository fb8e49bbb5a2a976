#include "proto/codec.h"

#include <cstddef>
#include <cstdint>

#include "proto/proto_errors.h"

namespace proto {
namespace {

// Big-endian field access on raw bytes. Callers check lengths first.
void Put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v >> 8);
  p[1] = static_cast<char>(v);
}

void Put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (24 - 8 * i));
}

void Put64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>(v >> (56 - 8 * i));
}

uint16_t Get16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) << 8 | static_cast<unsigned char>(p[1]));
}

uint32_t Get32(const char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

uint64_t Get64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

std::unexpected<base::Error> Bad() { return std::unexpected(ErrBadFrame()); }

// Appends a frame whose payload is `head` followed by `body`; refuses one
// that does not fit a frame.
base::Result<void> AppendFrame(std::string& dst, uint8_t type, std::string_view head, std::string_view body) {
  const size_t len = 1 + head.size() + body.size();
  if (body.size() > kMaxFrame || len > kMaxFrame) return Bad();
  char prefix[3];
  Put16(prefix, static_cast<uint16_t>(len));
  prefix[2] = static_cast<char>(type);
  dst.append(prefix, sizeof prefix);
  dst.append(head);
  dst.append(body);
  return {};
}

}  // namespace

base::Result<void> Append(std::string& dst, const Msg& msg) {
  // Fixed payloads are built on the stack: pointer moves are the most
  // frequent messages and must not allocate.
  char p[9];
  switch (msg.type) {
    case THello:
    case TWelcome:
    case TScreen:
    case TBye:
    case TInfo:
      return AppendFrame(dst, msg.type, {}, msg.data);
    case TClip:
    case TFile:
      Put32(p, msg.seq);
      p[4] = msg.last ? 1 : 0;
      p[5] = static_cast<char>(msg.kind);
      return AppendFrame(dst, msg.type, std::string_view(p, kClipHeader), msg.data);
    case TEnter:
    case TMove:
    case TWheel:
      Put32(p, static_cast<uint32_t>(msg.x));
      Put32(p + 4, static_cast<uint32_t>(msg.y));
      return AppendFrame(dst, msg.type, std::string_view(p, 8), {});
    case TLeave:
    case TDrag:
      return AppendFrame(dst, msg.type, {}, {});
    case TButton:
      p[0] = static_cast<char>(msg.button);
      p[1] = msg.down ? 1 : 0;
      return AppendFrame(dst, msg.type, std::string_view(p, 2), {});
    case TKey:
      Put32(p, msg.key.usage);
      p[4] = msg.down ? 1 : 0;
      Put16(p + 5, msg.key.win_vk);
      Put16(p + 7, msg.key.win_scan);
      return AppendFrame(dst, msg.type, std::string_view(p, 9), {});
    case TPing:
    case TPong:
      Put64(p, static_cast<uint64_t>(msg.time));
      return AppendFrame(dst, msg.type, std::string_view(p, 8), {});
    default:
      return Bad();
  }
}

base::Result<Msg> Decode(std::string_view frame) {
  if (frame.empty()) return Bad();
  Msg m;
  m.type = static_cast<uint8_t>(frame[0]);
  const std::string_view payload = frame.substr(1);
  const char* p = payload.data();
  switch (m.type) {
    case THello:
    case TWelcome:
    case TScreen:
    case TBye:
    case TInfo:
      m.data.assign(payload);
      return m;
    case TClip:
    case TFile:
      if (payload.size() < kClipHeader) return Bad();
      m.seq = Get32(p);
      m.last = (p[4] & 1) != 0;
      m.kind = static_cast<uint8_t>(p[5]);
      m.data.assign(payload.substr(kClipHeader));
      return m;
    case TEnter:
    case TMove:
    case TWheel:
      if (payload.size() < 8) return Bad();
      m.x = static_cast<int32_t>(Get32(p));
      m.y = static_cast<int32_t>(Get32(p + 4));
      return m;
    case TButton:
      if (payload.size() < 2) return Bad();
      m.button = static_cast<input::Button>(static_cast<uint8_t>(p[0]));
      m.down = p[1] != 0;
      return m;
    case TKey:
      if (payload.size() < 9) return Bad();
      m.key.usage = Get32(p);
      m.down = p[4] != 0;
      m.key.win_vk = Get16(p + 5);
      m.key.win_scan = Get16(p + 7);
      return m;
    case TPing:
    case TPong:
      if (payload.size() < 8) return Bad();
      m.time = static_cast<int64_t>(Get64(p));
      return m;
    default:
      // TLeave, TDrag and undefined types carry nothing; the link ignores
      // the types it does not know.
      return m;
  }
}

}  // namespace proto
