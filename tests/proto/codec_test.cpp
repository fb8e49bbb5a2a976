#include "proto/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/bytes.h"
#include "proto/proto_errors.h"

namespace proto {
namespace {

using proto_test::Hex;
using proto_test::Unhex;

Msg Make(uint8_t type) {
  Msg m;
  m.type = type;
  return m;
}

std::string Encode(const Msg& m) {
  std::string out;
  auto r = Append(out, m);
  EXPECT_TRUE(r.has_value()) << "type " << int{m.type};
  return out;
}

struct Golden {
  const char* name;
  Msg msg;
  const char* hex;
};

std::vector<Golden> GoldenFrames() {
  std::vector<Golden> g;
  auto add = [&](const char* name, Msg m, const char* hex) { g.push_back({name, std::move(m), hex}); };

  Msg m = Make(THello);
  m.data = "{}";
  add("hello", m, "00 03 01 7b 7d");
  m = Make(TWelcome);
  m.data = "{\"a\":1}";
  add("welcome", m, "00 08 02 7b 22 61 22 3a 31 7d");
  m = Make(TScreen);
  m.data = "[]";
  add("screen", m, "00 03 03 5b 5d");
  add("bye empty", Make(TBye), "00 01 04");
  m = Make(TBye);
  m.data = "pause";
  add("bye pause", m, "00 06 04 70 61 75 73 65");
  m = Make(TInfo);
  m.data = std::string("\x00\xff", 2);  // bytes, not text
  add("info", m, "00 03 05 00 ff");

  m = Make(TClip);
  m.seq = 0x01020304;
  m.last = true;
  m.kind = ClipText;
  m.data = "hi";
  add("clip last", m, "00 09 06 01 02 03 04 01 01 68 69");
  m = Make(TFile);
  m.seq = 0xfffffffe;
  m.kind = FileAck;
  m.data = Unhex("00 00 00 00 00 01 00 00");
  add("file ack", m, "00 0f 07 ff ff ff fe 00 05 00 00 00 00 00 01 00 00");
  m = Make(TFile);
  m.seq = 7;
  m.last = true;
  m.kind = FileEnd;
  add("file end", m, "00 07 07 00 00 00 07 01 03");

  m = Make(TEnter);
  m.x = 100;
  m.y = 200;
  add("enter", m, "00 09 0a 00 00 00 64 00 00 00 c8");
  m = Make(TMove);
  m.x = -1;
  m.y = 0x01020304;
  add("move", m, "00 09 0c ff ff ff ff 01 02 03 04");
  m = Make(TWheel);
  m.x = INT32_MIN;
  m.y = -120;
  add("wheel", m, "00 09 0e 80 00 00 00 ff ff ff 88");
  add("leave", Make(TLeave), "00 01 0b");
  add("drag", Make(TDrag), "00 01 10");
  m = Make(TButton);
  m.button = input::Button::Right;
  m.down = true;
  add("button down", m, "00 03 0d 02 01");
  m.button = input::Button::X2;
  m.down = false;
  add("button up", m, "00 03 0d 05 00");
  m = Make(TKey);
  m.key = {.usage = 0x70004, .win_vk = 0x41, .win_scan = 0xe01e};
  m.down = true;
  add("key", m, "00 0a 0f 00 07 00 04 01 00 41 e0 1e");
  m = Make(TPing);
  m.time = 0x0102030405060708;
  add("ping", m, "00 09 14 01 02 03 04 05 06 07 08");
  m = Make(TPong);
  m.time = -2;
  add("pong", m, "00 09 15 ff ff ff ff ff ff ff fe");
  return g;
}

TEST(Codec, GoldenFramesEncodeAndDecode) {
  for (const Golden& g : GoldenFrames()) {
    SCOPED_TRACE(g.name);
    const std::string frame = Encode(g.msg);
    EXPECT_EQ(Hex(frame), Hex(Unhex(g.hex)));
    auto back = Decode(std::string_view(frame).substr(2));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, g.msg);
  }
}

TEST(Codec, AppendKeepsEarlierBytesAndIgnoresUnusedFields) {
  std::string dst = "xy";
  Msg move = Make(TMove);
  move.x = 1;
  move.y = 2;
  move.data = "ignored";
  move.seq = 9;
  move.time = 5;
  ASSERT_TRUE(Append(dst, move).has_value());
  Msg leave = Make(TLeave);
  leave.x = 7;
  leave.data = "ignored";
  ASSERT_TRUE(Append(dst, leave).has_value());
  EXPECT_EQ(Hex(dst), Hex("xy" + Unhex("00 09 0c 00 00 00 01 00 00 00 02  00 01 0b")));
}

TEST(Codec, AppendRefusesUndefinedTypesAndOversizedFrames) {
  struct Case {
    const char* name;
    uint8_t type;
    size_t data_len;
    bool ok;
  };
  const Case cases[] = {
      {"type 0", 0, 0, false},
      {"type 8", 8, 0, false},
      {"type 9", 9, 0, false},
      {"type 17", 17, 0, false},
      {"type 19", 19, 0, false},
      {"type 22", 22, 0, false},
      {"type 255", 255, 0, false},
      {"info of 65534 bytes fills the frame", TInfo, 65534, true},
      {"info of 65535 bytes", TInfo, 65535, false},
      {"hello far too long", THello, 1 << 20, false},
      {"clip of 65528 bytes fills the frame", TClip, 65528, true},
      {"clip of 65529 bytes", TClip, 65529, false},
      {"file of 65528 bytes", TFile, 65528, true},
      {"file of 65529 bytes", TFile, 65529, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Msg m = Make(c.type);
    m.data.assign(c.data_len, 'a');
    std::string dst = "before";
    auto r = Append(dst, m);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(r.error().Is(kErrBadFrame));
      EXPECT_EQ(dst, "before");
      continue;
    }
    ASSERT_EQ(dst.size(), 6 + 2 + 65535u);
    EXPECT_EQ(Hex(dst.substr(6, 3)), Hex(std::string("\xff\xff") + static_cast<char>(c.type)));
    auto back = Decode(std::string_view(dst).substr(8));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->data.size(), c.data_len);
  }
}

TEST(Codec, DecodeIsLenientWhereTheProtocolAllows) {
  struct Case {
    const char* name;
    const char* hex;  // type byte, then payload
    Msg want;
  };
  Msg move = Make(TMove);
  move.x = 1;
  move.y = 2;
  Msg pressed = Make(TButton);
  pressed.button = input::Button::Left;
  pressed.down = true;
  Msg odd_button = Make(TButton);
  odd_button.button = static_cast<input::Button>(200);
  Msg clip = Make(TClip);
  clip.seq = 1;
  clip.last = true;
  clip.kind = 1;
  clip.data = "z";
  Msg clip_no_last = clip;
  clip_no_last.last = false;
  Msg key = Make(TKey);
  key.key.usage = 0x70028;
  key.down = true;
  Msg empty_clip = Make(TFile);
  empty_clip.kind = FileDone;

  const Case cases[] = {
      {"extra bytes after a move", "0c 00 00 00 01 00 00 00 02 aa bb", move},
      {"button down byte 2", "0d 01 02", pressed},
      {"unknown button kept", "0d c8 00", odd_button},
      {"flags 0xff mean last", "06 00 00 00 01 ff 01 7a", clip},
      {"flag bits above 0 ignored", "06 00 00 00 01 fe 01 7a", clip_no_last},
      {"key down byte 0x80", "0f 00 07 00 28 80 00 00 00 00", key},
      {"header only", "07 00 00 00 00 00 06", empty_clip},
      {"type 8 with payload", "08 01 02 03", Make(8)},
      {"type 9 empty", "09", Make(9)},
      {"type 17", "11 00", Make(17)},
      {"type 255", "ff ff ff", Make(255)},
      {"type 0", "00 12", Make(0)},
      {"leave with payload", "0b 01 02", Make(TLeave)},
      {"drag with payload", "10 01", Make(TDrag)},
      {"empty bye", "04", Make(TBye)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Decode(Unhex(c.hex));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, c.want);
  }
}

TEST(Codec, DecodeRefusesShortPayloads) {
  const char* const frames[] = {
      "",                            // nothing at all
      "06 00 00 00 01 01",           // clip header cut short
      "07",                          // file without header
      "0a 00 00 00 01 00 00 00",     // enter: 7 bytes
      "0c",                          // move: nothing
      "0e 00 00 00 00 00 00 00",     // wheel: 7 bytes
      "0d 01",                       // button: 1 byte
      "0f 00 07 00 04 01 00 41 00",  // key: 8 bytes
      "14 00 00 00 00 00 00 00",     // ping: 7 bytes
      "15",                          // pong: nothing
  };
  for (const char* hex : frames) {
    SCOPED_TRACE(hex);
    auto m = Decode(Unhex(hex));
    ASSERT_FALSE(m.has_value());
    EXPECT_TRUE(m.error().Is(kErrBadFrame));
    EXPECT_TRUE(m.error().Is(ErrBadFrame()));
  }
}

TEST(Codec, ErrBadFrameIsOneValue) {
  EXPECT_FALSE(ErrBadFrame().Text().empty());
  EXPECT_EQ(ErrBadFrame().Id(), &kErrBadFrame);
  Init();
  EXPECT_EQ(&ErrBadFrame(), &ErrBadFrame());
}

}  // namespace
}  // namespace proto
