// The message value that travels between linked nodes, one per frame, and the
// numbers of the peer protocol: message types, clip and file kinds, limits.
//
// A frame on the wire is a 2-byte big-endian length L (1 to 65535: the type
// byte plus the payload), the type byte, then the payload. Every multi-byte
// integer in a payload is big-endian; signed values are two's complement.
// The bytes are shared by every build of this program, old and new, on every
// system: never change a number or a layout here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "input/event.h"

namespace proto {

// The protocol number carried in every Intro.
inline constexpr int Version = 5;

// Message types.
inline constexpr uint8_t THello = 1;    // JSON Intro: the dialling side's first message
inline constexpr uint8_t TWelcome = 2;  // JSON Intro: the accepting side's answer
inline constexpr uint8_t TScreen = 3;   // JSON Screen: the sender's monitors changed
inline constexpr uint8_t TBye = 4;      // UTF-8 reason, may be empty
inline constexpr uint8_t TInfo = 5;     // JSON Info: capability and state notices
inline constexpr uint8_t TClip = 6;     // clip header, then one chunk of copied text
inline constexpr uint8_t TFile = 7;     // clip header, then file transfer data
inline constexpr uint8_t TEnter = 10;   // X, Y: the sender takes control here
inline constexpr uint8_t TLeave = 11;   // control by the sender ends
inline constexpr uint8_t TMove = 12;    // X, Y: absolute pointer position
inline constexpr uint8_t TButton = 13;  // Button, Down
inline constexpr uint8_t TWheel = 14;   // X, Y: wheel deltas in 120ths of a notch
inline constexpr uint8_t TKey = 15;     // Key, Down
inline constexpr uint8_t TDrag = 16;    // a drag holding files continues (right after TEnter)
inline constexpr uint8_t TPing = 20;    // Time: the sender's nanoseconds since its link began
inline constexpr uint8_t TPong = 21;    // Time: the ping's time echoed

// Kind of a TClip chunk.
inline constexpr uint8_t ClipText = 1;

// Kinds of a TFile message.
inline constexpr uint8_t FileHead = 1;       // one chunk of the FileList heading a batch
inline constexpr uint8_t FileData = 2;       // up to FileChunk bytes of file contents
inline constexpr uint8_t FileEnd = 3;        // all data of the batch has been sent
inline constexpr uint8_t FileCancel = 4;     // reason text: the sender gives up or refuses
inline constexpr uint8_t FileAck = 5;        // 8 bytes big-endian: bytes written so far
inline constexpr uint8_t FileDone = 6;       // the receiver has placed everything
inline constexpr uint8_t FileFail = 7;       // reason text: the receiver failed
inline constexpr uint8_t FileOffer = 8;      // one chunk of the FileList of an offer
inline constexpr uint8_t FileFetch = 9;      // please send the offered batch with this Seq
inline constexpr uint8_t FileOfferEnd = 10;  // the offer with this Seq is withdrawn

// Largest data piece of one TClip or TFile chunk made by Split.
inline constexpr size_t ClipChunk = 32768;
inline constexpr size_t FileChunk = 32768;

// Largest frame length L (type byte plus payload).
inline constexpr size_t kMaxFrame = 65535;
// Bytes of the header at the start of every TClip and TFile payload.
inline constexpr size_t kClipHeader = 6;
// Most data bytes one TClip or TFile frame can carry.
inline constexpr size_t kMaxClipData = kMaxFrame - 1 - kClipHeader;

// Joining limits used by the callers of ClipJoiner.
inline constexpr int64_t kMaxClipText = 1 << 20;   // clipboard text
inline constexpr int64_t kMaxFileList = 16 << 20;  // FileList of a batch or an offer

// One message. A plain value, copied into queues and batches; data is owned.
// Which fields a type uses:
//   THello .. TInfo   data (JSON or text)
//   TClip, TFile      seq, last, kind, data (the bytes after the clip header)
//   TEnter, TMove     x, y
//   TWheel            x, y (horizontal and vertical delta)
//   TButton           button, down
//   TKey              key, down
//   TPing, TPong      time
// Fields a type does not use are ignored when encoding and zero when decoded.
struct Msg {
  uint8_t type = 0;
  int32_t x = 0;
  int32_t y = 0;
  input::Button button = input::Button::None;
  bool down = false;
  input::Key key;
  int64_t time = 0;
  uint32_t seq = 0;
  bool last = false;
  uint8_t kind = 0;
  std::string data;  // bytes, not necessarily text

  bool operator==(const Msg&) const = default;
};

}  // namespace proto
