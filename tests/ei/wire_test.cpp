#include "ei/wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ei/ei_errors.h"
#include "ei/request_codec.h"
#include "i18n/i18n.h"

namespace ei {
namespace {

// Hex with spaces ignored, so the expected bytes can be laid out by field.
std::string Hex(std::string_view spaced) {
  std::string out;
  std::string digits;
  for (char c : spaced) {
    if (c != ' ') digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

TEST(Requests, GoldenBytes) {
  struct Case {
    const char* what;
    std::string got;
    const char* want;  // object, length, opcode, arguments
  };
  const Case cases[] = {
      {"handshake_version", requests::HandshakeVersion(1), "0000000000000000 14000000 00000000 01000000"},
      {"finish", requests::Finish(), "0000000000000000 10000000 01000000"},
      {"context_type receiver", requests::ContextType(1), "0000000000000000 14000000 02000000 01000000"},
      {"context_type sender", requests::ContextType(2), "0000000000000000 14000000 02000000 02000000"},
      {"name", requests::Name("kp"), "0000000000000000 18000000 03000000 03000000 6b700000"},
      {"interface_version", requests::InterfaceVersion("ei_seat", 1),
       "0000000000000000 20000000 04000000 08000000 65695f7365617400 01000000"},
      {"disconnect", requests::Disconnect(0xff00000000000001), "010000000000 00ff 10000000 01000000"},
      {"pingpong done", requests::PingDone(7), "0700000000000000 18000000 00000000 0000000000000000"},
      {"seat bind", requests::Bind(3, 34), "0300000000000000 18000000 01000000 2200000000000000"},
      {"start_emulating", requests::StartEmulating(5, 9, 1), "0500000000000000 18000000 01000000 09000000 01000000"},
      {"frame", requests::Frame(5, 9, 0x0102030405060708),
       "0500000000000000 1c000000 03000000 09000000 0807060504030201"},
      {"motion_absolute", requests::MotionAbsolute(6, 1.5f, -2.0f),
       "0600000000000000 18000000 01000000 0000c03f 000000c0"},
      {"button press", requests::Button(7, 0x110, true), "0700000000000000 18000000 01000000 10010000 01000000"},
      {"button release", requests::Button(7, 0x110, false), "0700000000000000 18000000 01000000 10010000 00000000"},
      {"scroll_discrete", requests::ScrollDiscrete(8, -120, 240),
       "0800000000000000 18000000 02000000 88ffffff f0000000"},
      {"key press", requests::Key(9, 30, true), "0900000000000000 18000000 01000000 1e000000 01000000"},
      {"key release", requests::Key(9, 30, false), "0900000000000000 18000000 01000000 1e000000 00000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHex(c.got), ToHex(Hex(c.want))) << c.what;
}

TEST(Wire, StringEncoding) {
  struct Case {
    std::string text;
    const char* want;  // length field, bytes, zero, padding
  };
  const Case cases[] = {
      {"", "01000000 00000000"},
      {"a", "02000000 61000000"},
      {"ab", "03000000 61620000"},
      {"abc", "04000000 61626300"},
      {"abcd", "05000000 61626364 00000000"},
  };
  for (const Case& c : cases) {
    const std::string msg = MessageWriter(0, 0).String(c.text).Finish();
    EXPECT_EQ(ToHex(msg.substr(kHeaderSize)), ToHex(Hex(c.want))) << '"' << c.text << '"';
    const std::string body = msg.substr(kHeaderSize);
    ArgReader back(body);
    EXPECT_EQ(back.String(), c.text);
    EXPECT_FALSE(back.Truncated());
  }
}

TEST(Wire, ArgReaderReadsEveryKindAndMarksShortBodies) {
  const std::string body =
      MessageWriter(0, 0).U32(7).I32(-3).U64(1ull << 40).F32(0.25f).String("x").Finish().substr(kHeaderSize);
  ArgReader r(body);
  EXPECT_EQ(r.U32(), 7u);
  EXPECT_EQ(r.I32(), -3);
  EXPECT_EQ(r.U64(), 1ull << 40);
  EXPECT_EQ(r.F32(), 0.25f);
  EXPECT_EQ(r.String(), "x");
  EXPECT_FALSE(r.Truncated());
  EXPECT_EQ(r.U32(), 0u);
  EXPECT_TRUE(r.Truncated());

  struct Case {
    const char* what;
    std::string body;
  };
  const Case shorts[] = {
      {"u32 of 3 bytes", Hex("010203")},
      {"string longer than the body", Hex("09000000 61626300")},
      {"string length near 4 GiB", Hex("ffffffff 61626300")},
      {"string without its padding", Hex("03000000 6162")},
  };
  for (const Case& c : shorts) {
    ArgReader s(c.body);
    if (c.body.size() < 4) {
      EXPECT_EQ(s.U32(), 0u) << c.what;
    } else {
      EXPECT_EQ(s.String(), "") << c.what;
    }
    EXPECT_TRUE(s.Truncated()) << c.what;
  }

  // A length of 0 reads as the empty text and takes only the length field.
  const std::string zero_body = Hex("00000000 05000000");
  ArgReader zero(zero_body);
  EXPECT_EQ(zero.String(), "");
  EXPECT_EQ(zero.U32(), 5u);
  EXPECT_FALSE(zero.Truncated());
}

std::string Header(uint64_t object, uint32_t length, uint32_t opcode) {
  std::string h(kHeaderSize, '\0');
  std::memcpy(h.data(), &object, 8);
  std::memcpy(h.data() + 8, &length, 4);
  std::memcpy(h.data() + 12, &opcode, 4);
  return h;
}

TEST(Framer, CutsWholeMessagesWhateverTheReads) {
  const std::string a = requests::Key(9, 30, true);
  const std::string b = requests::Finish();
  const std::string c = requests::Name("kestrel");
  const std::string stream = a + b + c;

  // Every way of cutting the stream into two reads, and one byte a read.
  std::vector<std::vector<std::string>> splits;
  for (size_t cut = 0; cut <= stream.size(); ++cut) splits.push_back({stream.substr(0, cut), stream.substr(cut)});
  std::vector<std::string> bytewise;
  for (char ch : stream) bytewise.emplace_back(1, ch);
  splits.push_back(bytewise);

  for (const auto& reads : splits) {
    Framer f;
    std::vector<Message> got;
    for (const std::string& r : reads) {
      f.Append(r);
      for (;;) {
        auto next = f.Next();
        ASSERT_TRUE(next.has_value());
        if (!next->has_value()) break;
        got.push_back(**next);
      }
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].object, 9u);
    EXPECT_EQ(got[0].opcode, 1u);
    EXPECT_EQ(got[0].body, a.substr(kHeaderSize));
    EXPECT_EQ(got[1].body, "");
    EXPECT_EQ(got[2].opcode, 3u);
    EXPECT_EQ(f.Pending(), 0u);
  }
}

TEST(Framer, LengthLimits) {
  struct Case {
    uint32_t length;
    bool ok;
  };
  const Case cases[] = {{0, false},         {15, false}, {16, true}, {kMaxMessage, true}, {kMaxMessage + 1, false},
                        {0xffffffff, false}};
  for (const Case& c : cases) {
    Framer f;
    f.Append(Header(4, c.length, 2));
    auto next = f.Next();
    if (c.ok) {
      ASSERT_TRUE(next.has_value()) << c.length;
      // Only a header-only message is whole at this point.
      EXPECT_EQ(next->has_value(), c.length == 16) << c.length;
    } else {
      ASSERT_FALSE(next.has_value()) << c.length;
      EXPECT_TRUE(next.error().Is(kErrBadLength));
      EXPECT_EQ(next.error().Text(), i18n::Tf("EI: 잘못된 메시지 길이 %d", c.length));
    }
  }
}

}  // namespace
}  // namespace ei
