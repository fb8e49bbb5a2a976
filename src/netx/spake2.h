// SPAKE2 (RFC 9382) over P-256 with SHA-256, HKDF-SHA256 and HMAC-SHA256:
// the password-authenticated key exchange that pairs two computers by a
// four-digit code. Neither share tells anything about the code, so a party
// that does not know it gets one guess per exchange, checked by the other
// side, and can never test codes offline.
//
// Values are plain bytes; every function is safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace netx {

// A point in uncompressed SEC1 form (04, x, y).
inline constexpr size_t kSpakePointSize = 65;
using SpakePoint = std::array<uint8_t, kSpakePointSize>;
// A scalar, 32 bytes big-endian.
using SpakeScalar = std::array<uint8_t, 32>;
using SpakeKey = std::array<uint8_t, 16>;
using SpakeMac = std::array<uint8_t, 32>;

// What one side derives once it holds both shares.
struct SpakeOutcome {
  SpakePoint k{};  // the shared point K
  std::string tt;  // the transcript TT
  SpakeKey ke{};   // first half of SHA-256(TT): the shared key (unused by the handshake)
  SpakeKey ka{};   // second half: the key the confirmation keys come from
  SpakeKey kca{};  // A's confirmation key
  SpakeKey kcb{};  // B's confirmation key
  SpakeMac ca{};   // A's confirmation, HMAC(KcA, TT)
  SpakeMac cb{};   // B's confirmation, HMAC(KcB, TT)
};

// The password scalar of a pairing code: SHA-256 of a fixed prefix and the
// normalised code, as a big-endian integer modulo the group order.
SpakeScalar CodeScalar(std::string_view code);

// A share as it comes from the wire: exactly 65 bytes, first byte 04, a point
// on the curve. Anything else (a compressed point, another length, a point
// off the curve) is nullopt.
std::optional<SpakePoint> ParseSpakePoint(std::span<const uint8_t> bytes);
// The same from 130 hexadecimal characters (either letter case).
std::optional<SpakePoint> ParseSpakeHex(std::string_view hex);

// A masks its share with M, B with N.
enum class SpakeRole { kA, kB };

// What `role` derives from every value of an exchange: its password scalar,
// its secret scalar, its own share and the peer's (already checked by
// ParseSpakePoint). `aad` follows "ConfirmationKeys" in the HKDF info.
// Nullopt when K is the point at infinity, or the library fails: the
// exchange must fail. Spake2::Finish is this with the party's own values.
[[nodiscard]] std::optional<SpakeOutcome> SpakeFinish(SpakeRole role, std::string_view id_a, std::string_view id_b,
                                                      const SpakeScalar& w, const SpakeScalar& secret,
                                                      const SpakePoint& own, const SpakePoint& peer,
                                                      std::span<const uint8_t> aad);

// One party of one exchange. The secret scalar is drawn fresh for every
// exchange and wiped when the object goes.
class Spake2 {
 public:
  using Role = SpakeRole;

  // A party with a fresh secret scalar, uniform in [1, n-1]. Fails only when
  // the cryptographic library does.
  [[nodiscard]] static base::Result<Spake2> Start(Role role, std::string_view id_a, std::string_view id_b,
                                                  const SpakeScalar& w);
  // A party with a given secret scalar, for known-answer tests. The scalar
  // must lie in [1, n-1].
  [[nodiscard]] static base::Result<Spake2> StartWith(Role role, std::string_view id_a, std::string_view id_b,
                                                      const SpakeScalar& w, const SpakeScalar& secret);

  Spake2(Spake2&& other) noexcept;
  Spake2& operator=(Spake2&&) = delete;
  Spake2(const Spake2&) = delete;
  ~Spake2();

  // This party's share: x*G + w*M for A, y*G + w*N for B.
  const SpakePoint& Share() const { return share_; }

  // The keys from the peer's share; see SpakeFinish.
  [[nodiscard]] std::optional<SpakeOutcome> Finish(const SpakePoint& peer, std::span<const uint8_t> aad) const {
    return SpakeFinish(role_, id_a_, id_b_, w_, secret_, share_, peer, aad);
  }

 private:
  Spake2() = default;

  Role role_ = Role::kA;
  std::string id_a_, id_b_;
  SpakeScalar w_{};
  SpakeScalar secret_{};
  SpakePoint share_{};
};

}  // namespace netx
