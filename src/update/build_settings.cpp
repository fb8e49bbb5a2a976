// The build's own update settings: the maker's public key and the download
// server, both given when the program is configured (KP_UPDATE_PUBLIC_KEY,
// KP_UPDATE_HOST), and the platform key of this deliverable.
#include <cstdlib>

#include "update/release.h"

#ifndef KP_UPDATE_PUBLIC_KEY
#define KP_UPDATE_PUBLIC_KEY ""
#endif
#ifndef KP_UPDATE_HOST
#define KP_UPDATE_HOST "kestrelpass.app"
#endif

namespace update {
namespace {

// The key as 64 hexadecimal characters (the build checks the form); empty
// when the build has none.
constexpr std::string_view kPublicKeyHex = KP_UPDATE_PUBLIC_KEY;
constexpr std::string_view kHost = KP_UPDATE_HOST;

std::vector<uint8_t> publicKey() {
  std::vector<uint8_t> key;
  if (kPublicKeyHex.size() != 64) return key;
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < kPublicKeyHex.size(); i += 2) {
    const int hi = nibble(kPublicKeyHex[i]), lo = nibble(kPublicKeyHex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    key.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return key;
}

}  // namespace

Source BuiltIn() {
  Source s;
  const char* env = std::getenv("KESTRELPASS_UPDATE_URL");
  s.url = env != nullptr && *env != '\0' ? std::string(env) : "https://" + std::string(kHost) + "/dl/latest.json";
  s.key = publicKey();
  s.platform = PlatformKey();
  return s;
}

std::string DownloadPage() { return "https://" + std::string(kHost) + "/download"; }

std::string PlatformKey() {
#if defined(_WIN32)
  return "windows";
#elif defined(__aarch64__)
  return "linux-arm64";
#else
  return "linux-amd64";
#endif
}

}  // namespace update
