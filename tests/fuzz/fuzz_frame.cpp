// Feeds arbitrary bytes to the frame decoder, the frame reader and the clip
// joiner. Beyond the sanitizers it checks the codec's promises: every error is
// kErrBadFrame or the end of the input, and every decoded message of a
// defined type encodes again into a frame that decodes to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/byte_source.h"
#include "proto/clip_joiner.h"
#include "proto/codec.h"
#include "proto/proto_errors.h"
#include "proto/reader.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

bool Defined(uint8_t type) {
  return (type >= 1 && type <= 7) || (type >= 10 && type <= 16) || type == 20 || type == 21;
}

void CheckRoundTrip(const proto::Msg& m) {
  std::string frame = "prefix";
  auto appended = proto::Append(frame, m);
  if (!Defined(m.type)) {
    Require(!appended.has_value() && appended.error().Is(proto::kErrBadFrame), "undefined type encoded");
    Require(frame == "prefix", "refused frame left bytes behind");
    return;
  }
  Require(appended.has_value(), "decoded message does not encode");
  const std::string_view body = std::string_view(frame).substr(6);
  Require(body.size() >= 3, "frame too short");
  const size_t len =
      static_cast<size_t>(static_cast<unsigned char>(body[0])) << 8 | static_cast<unsigned char>(body[1]);
  Require(len == body.size() - 2, "length field does not match the frame");
  auto again = proto::Decode(body.substr(2));
  Require(again.has_value(), "encoded frame does not decode");
  Require(*again == m, "round trip changed the message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the source hands out the rest, so reads that
  // split frames anywhere are covered.
  const size_t max_read = data[0] == 0 ? SIZE_MAX : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto direct = proto::Decode(bytes);
  if (direct.has_value()) {
    CheckRoundTrip(*direct);
  } else {
    Require(direct.error().Is(proto::kErrBadFrame), "decode failed with a foreign error");
  }

  proto::BufferSource source(bytes, max_read);
  proto::Reader reader(source);
  proto::ClipJoiner joiner;
  size_t joined = 0;
  for (;;) {
    auto m = reader.Read();
    if (!m.has_value()) {
      Require(m.error().Is(proto::kErrBadFrame) || m.error().Is(proto::kErrEndOfStream),
              "read failed with a foreign error");
      break;
    }
    CheckRoundTrip(*m);
    if (m->type == proto::TClip || m->type == proto::TFile) {
      const proto::Joined j = joiner.Add(4096, *m);
      Require(!(j.done && j.too_big), "joined and too big at once");
      Require(j.data.size() <= 4096, "joined past the limit");
      Require(j.done || j.data.empty(), "data without a finished sequence");
      joined += j.data.size();
    }
  }
  Require(joined <= bytes.size(), "joiner made bytes up");
  return 0;
}
