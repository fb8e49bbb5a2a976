#include "netx/codes.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "netx/fixed_text.h"

namespace netx {
namespace {

// Codes and keys are secrets: without a working random source nothing safe can
// be made, so the process stops rather than hand out a guessable value.
void RandomOrDie(std::span<uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("fatal: the cryptographic random source failed\n", stderr);
    std::abort();
  }
}

}  // namespace

std::string GenerateCode() {
  // Rejection sampling: 65536 is not a multiple of 10000, so values at or
  // above 60000 are drawn again instead of folded, which would favour the
  // low codes.
  for (;;) {
    uint8_t b[2];
    RandomOrDie(b);
    unsigned v = (unsigned{b[0]} << 8) | b[1];
    if (v >= 60000) continue;
    return base::Sprintf("%04d", v % 10000);
  }
}

std::string GenerateKey() {
  uint8_t b[32];
  RandomOrDie(b);
  return Hex(b);
}

std::string NormalizeCode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool IsCode(std::string_view text) {
  std::string n = NormalizeCode(text);
  if (n.size() != 4) return false;
  for (char c : n) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string FormatCode(std::string_view text) { return NormalizeCode(text); }

Nonce NewNonce() {
  Nonce n;
  RandomOrDie(n);
  return n;
}

std::array<uint8_t, 32> NonceCommit(NonceView nonce) {
  std::string msg(kCommitPrefix);
  msg.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  std::array<uint8_t, 32> digest;
  SHA256(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), digest.data());
  return digest;
}

std::string CheckNumber(Ekm ekm, NonceView client_nonce, NonceView server_nonce) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  std::string msg(kCheckPrefix);
  msg.append(reinterpret_cast<const char*>(ekm.data()), ekm.size());
  msg.append(reinterpret_cast<const char*>(client_nonce.data()), client_nonce.size());
  msg.append(reinterpret_cast<const char*>(server_nonce.data()), server_nonce.size());
  SHA256(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), digest);
  uint32_t v = (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | digest[3];
  v %= 1000000;
  return base::Sprintf("%03d %03d", v / 1000, v % 1000);
}

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

bool Unhex(std::string_view text, std::span<uint8_t> out) {
  if (text.size() != out.size() * 2) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace netx
