// The Windows program as the end-to-end update test under wine builds it
// (scripts/test-wine-install): the same entry as the real one, but releases
// are proved with the key the test made and fetched from the test's own
// HTTPS server, trusted through the certificate file the test wrote. Both
// come from the environment (KP_TEST_UPDATE_KEY, 64 hexadecimal characters,
// and KP_TEST_UPDATE_CA), which only this test program reads; the address is
// the program's usual KESTRELPASS_UPDATE_URL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "entry/win_entry.h"
#include "update/release.h"

namespace {

std::vector<uint8_t> fromHex(std::string_view hex) {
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

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  update::Source source = update::BuiltIn();
  source.key = fromHex(envText("KP_TEST_UPDATE_KEY"));
  source.ca_file = envText("KP_TEST_UPDATE_CA");
  return entry::RunWindows(args, source);
}
