#include "config/config.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>

#include "base/try.h"
#include "config/files.h"
#include "config/settings_codec.h"
#include "term/term.h"

namespace config {

void Config::Read(const std::function<void(const Config&)>& fn) const {
  std::lock_guard lock(mu_);
  fn(*this);
}

base::Result<void> Config::Update(const std::function<void(Config&)>& fn) {
  std::lock_guard lock(mu_);
  fn(*this);
  return saveLocked();
}

base::Result<void> Config::Save() {
  std::lock_guard lock(mu_);
  return saveLocked();
}

base::Result<void> Config::saveLocked() {
  std::string text = TRY(detail::Encode(*this));
  return detail::ReplaceFile(path_, text);
}

Loaded Load(const std::filesystem::path& path) {
  Loaded out{std::make_shared<Config>(path), std::nullopt};
  auto text = detail::ReadFile(path);
  if (!text) {
    if (text.error().Errno() != ENOENT) out.error = text.error();
    return out;
  }
  auto decoded = std::make_shared<Config>(path);
  if (auto r = detail::Decode(*text, *decoded); !r) {
    out.error = r.error();
    return out;
  }
  out.config = std::move(decoded);
  return out;
}

std::string NewID() {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    term::Debugf("random source failed: %s", reason);
    term::Plain("✖ 안전한 난수를 만들 수 없어 프로그램을 끝냅니다.");
    term::Flush();
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(16);
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0xF];
  }
  return id;
}

}  // namespace config
