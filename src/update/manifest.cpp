// The signed manifest: its envelope, the signature and the choice of this
// platform's file.
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/try.h"
#include "update/http.h"
#include "update/release.h"
#include "update/version.h"

namespace update {
namespace {

using nlohmann::json;

constexpr size_t kManifestLimit = 1 << 20;
constexpr size_t kKeySize = 32;
constexpr size_t kSigSize = 64;

// Standard base64 with padding; none when the text is not that.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int v = 0;
      if (c == '=' && last && j >= 2) {
        ++pad;
      } else {
        // A letter after padding, or padding anywhere else, is not base64.
        if (pad > 0) return std::nullopt;
        v = value(c);
        if (v < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(group));
  }
  return out;
}

// Ed25519 in its pure form (no pre-hashing, no context) over `message`.
bool verifyEd25519(const std::vector<uint8_t>& key, const std::vector<uint8_t>& sig, std::string_view message) {
  if (key.size() != kKeySize || sig.size() != kSigSize) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string textOf(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One file entry; a field of the wrong type reads as empty, which makes the
// entry one that Check passes over.
File fileOf(const json& entry) {
  File f;
  if (!entry.is_object()) return f;
  f.name = textOf(entry, "name");
  f.sha256 = textOf(entry, "sha256");
  if (const auto it = entry.find("size"); it != entry.end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      f.size = it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(it->get<uint64_t>());
    } else {
      f.size = it->get<int64_t>();
    }
  }
  return f;
}

}  // namespace

base::Result<Manifest> Verify(const std::string& data, const std::vector<uint8_t>& key) {
  json envelope;
  try {
    envelope = json::parse(data);
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("latest.json: %w", base::Error(e.what())));
  }
  if (!envelope.is_object()) return base::Fail(base::Errorf("latest.json: %w", base::Error("not an object")));
  const std::string text = textOf(envelope, "manifest");
  const auto sig = decodeBase64(textOf(envelope, "sig"));
  // This text is for the log only, so it is not translated.
  if (!sig || !verifyEd25519(key, *sig, text)) return base::Fail(base::Error("서명이 맞지 않습니다"));

  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return base::Fail(base::Errorf("manifest: %w", base::Error(e.what())));
  }
  if (!doc.is_object()) return base::Fail(base::Errorf("manifest: %w", base::Error("not an object")));
  Manifest m;
  m.app = textOf(doc, "app");
  m.version = textOf(doc, "version");
  m.date = textOf(doc, "date");
  if (m.app != "KestrelPass" || !ParseVersion(m.version)) {
    return base::Fail(base::Errorf("manifest: app=%q version=%q", m.app, m.version));
  }
  if (const auto it = doc.find("files"); it != doc.end() && it->is_object()) {
    for (const auto& [platform, entry] : it->items()) m.files[platform] = fileOf(entry);
  }
  return m;
}

base::Result<std::optional<Release>> Check(std::stop_token ctx, const Source& from, const std::string& current) {
  std::string body;
  GetOptions opts;
  opts.headers = {{"Cache-Control", "no-cache"}};
  opts.ca_file = from.ca_file;
  opts.until = std::chrono::steady_clock::now() + from.limit;
  auto status = Get(ctx, from.url, opts, [&body](const char* data, size_t n) {
    // A longer answer is cut at the limit, and then fails to parse.
    body.append(data, std::min(n, kManifestLimit - body.size()));
    return body.size() < kManifestLimit;
  });
  if (!status && !status.error().Is(kErrBodyStopped)) return base::Fail(status.error());
  if (status && *status == 404) return std::nullopt;
  if (status && *status != 200) return base::Fail(base::Errorf("latest.json: HTTP %d", *status));

  const Manifest m = TRY(Verify(body, from.key));
  const auto it = m.files.find(from.platform);
  if (it == m.files.end() || !Newer(m.version, current)) return std::nullopt;
  const File& f = it->second;
  if (f.name.empty() || f.size <= 0 || f.sha256.size() != 64) return std::nullopt;
  if (f.name.find_first_of("/\\") != std::string::npos || f.name.starts_with('.')) {
    return base::Fail(base::Errorf("manifest: 파일 이름 %q", f.name));
  }
  // The file lies in the manifest's folder on the same server.
  const Url src = TRY(ParseUrl(from.url));
  const Url file_url = TRY(Resolve(src, EscapeSegment(f.name)));
  return Release{m.version, f, file_url.Text()};
}

}  // namespace update
