// Feeds arbitrary text to every record parser. A record that parses must
// write out and parse back to the same value; one that does not must be
// refused with kErrBadFrame. Nothing may throw or crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "proto/proto_errors.h"
#include "proto/records.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

template <class T, class Parse>
void Check(std::string_view text, Parse parse, const char* name) {
  auto rec = parse(text);
  if (!rec.has_value()) {
    Require(rec.error().Is(proto::kErrBadFrame), name);
    return;
  }
  auto again = parse(proto::Marshal(*rec));
  Require(again.has_value(), name);
  Require(*again == *rec, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Check<proto::Intro>(text, proto::ParseIntro, "Intro");
  Check<proto::Step>(text, proto::ParseStep, "Step");
  Check<proto::Info>(text, proto::ParseInfo, "Info");
  Check<proto::Screen>(text, proto::ParseScreen, "Screen");
  Check<proto::FileList>(text, proto::ParseFileList, "FileList");
  return 0;
}
