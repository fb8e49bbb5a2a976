// Where the test builds of the program take their releases from: proved with
// the key the test made and fetched from the test's own HTTPS server,
// trusted through the certificate file the test wrote. Both come from the
// environment (KP_TEST_UPDATE_KEY, 64 hexadecimal characters, and
// KP_TEST_UPDATE_CA), which only these test programs read; the address is
// the program's usual KESTRELPASS_UPDATE_URL.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "update/release.h"

namespace testing_update {

// The bytes of a hexadecimal text; empty when it is not one.
inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return {};
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

inline update::Source TestSource() {
  const auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
  };
  update::Source source = update::BuiltIn();
  source.key = FromHex(env("KP_TEST_UPDATE_KEY"));
  source.ca_file = env("KP_TEST_UPDATE_CA");
  return source;
}

}  // namespace testing_update
