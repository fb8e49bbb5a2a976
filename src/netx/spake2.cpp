#include "netx/spake2.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <memory>

#include "netx/cert.h"
#include "netx/codes.h"
#include "netx/fixed_text.h"

namespace netx {
namespace {

// The fixed points M and N of RFC 9382 for P-256, compressed SEC1.
constexpr std::string_view kM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr std::string_view kN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";
// The HKDF info of the confirmation keys, before the additional data.
constexpr std::string_view kConfirmationInfo = "ConfirmationKeys";

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, CtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// The curve and its two fixed points, made once and only read afterwards
// (OpenSSL's group and point operations take them as const). Kept for the
// life of the process.
struct Curve {
  EC_GROUP* group = nullptr;
  EC_POINT* m = nullptr;
  EC_POINT* n = nullptr;
  const BIGNUM* order = nullptr;
};

EC_POINT* FixedPoint(const EC_GROUP* group, std::string_view hex) {
  std::array<uint8_t, 33> raw{};
  if (!Unhex(hex, raw)) return nullptr;
  EC_POINT* p = EC_POINT_new(group);
  if (p == nullptr || EC_POINT_oct2point(group, p, raw.data(), raw.size(), nullptr) != 1) {
    EC_POINT_free(p);
    return nullptr;
  }
  return p;
}

const Curve* TheCurve() {
  static const Curve* curve = [] {
    auto* c = new Curve;
    c->group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (c->group == nullptr) return c;
    c->m = FixedPoint(c->group, kM);
    c->n = FixedPoint(c->group, kN);
    c->order = EC_GROUP_get0_order(c->group);
    return c;
  }();
  if (curve->group == nullptr || curve->m == nullptr || curve->n == nullptr || curve->order == nullptr) return nullptr;
  return curve;
}

Bn ScalarBn(const SpakeScalar& s) {
  Bn b(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  if (b) BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  return b;
}

bool Encode(const Curve& c, const EC_POINT* p, BN_CTX* ctx, SpakePoint& out) {
  return EC_POINT_point2oct(c.group, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) == out.size();
}

Point Decode(const Curve& c, const SpakePoint& in, BN_CTX* ctx) {
  Point p(EC_POINT_new(c.group));
  if (!p || EC_POINT_oct2point(c.group, p.get(), in.data(), in.size(), ctx) != 1 ||
      EC_POINT_is_on_curve(c.group, p.get(), ctx) != 1) {
    return nullptr;
  }
  return p;
}

// Appends a length as 8 bytes little-endian, then the bytes.
void AppendField(std::string& tt, const void* data, size_t n) {
  uint64_t len = n;
  for (int i = 0; i < 8; ++i) {
    tt.push_back(static_cast<char>(len & 0xff));
    len >>= 8;
  }
  tt.append(static_cast<const char*>(data), n);
}

bool Hkdf(std::span<const uint8_t> key, std::span<const uint8_t> info, std::span<uint8_t> out) {
  // Fetched once: fetching looks the algorithm up by name every time.
  static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  if (kdf == nullptr) return false;
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  if (kctx == nullptr) return false;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  const bool ok = EVP_KDF_derive(kctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(kctx);
  return ok;
}

bool Mac(const SpakeKey& key, std::string_view msg, SpakeMac& out) {
  unsigned len = 0;
  return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const uint8_t*>(msg.data()),
              msg.size(), out.data(), &len) != nullptr &&
         len == out.size();
}

}  // namespace

SpakeScalar CodeScalar(std::string_view code) {
  std::string msg(kSpakeWPrefix);
  msg += NormalizeCode(code);
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), digest);
  OPENSSL_cleanse(msg.data(), msg.size());
  SpakeScalar out{};
  const Curve* c = TheCurve();
  Bn w(BN_bin2bn(digest, sizeof digest, nullptr));
  BnCtx ctx(BN_CTX_new());
  OPENSSL_cleanse(digest, sizeof digest);
  // Without the library nothing can be derived; the zero scalar then makes
  // every exchange fail rather than succeed.
  if (c == nullptr || !w || !ctx || BN_nnmod(w.get(), w.get(), c->order, ctx.get()) != 1 ||
      BN_bn2binpad(w.get(), out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
    out.fill(0);
  }
  return out;
}

std::optional<SpakePoint> ParseSpakePoint(std::span<const uint8_t> bytes) {
  if (bytes.size() != kSpakePointSize || bytes[0] != 0x04) return std::nullopt;
  const Curve* c = TheCurve();
  if (c == nullptr) return std::nullopt;
  SpakePoint p;
  std::copy(bytes.begin(), bytes.end(), p.begin());
  BnCtx ctx(BN_CTX_new());
  if (!ctx || !Decode(*c, p, ctx.get())) return std::nullopt;
  return p;
}

std::optional<SpakePoint> ParseSpakeHex(std::string_view hex) {
  std::array<uint8_t, kSpakePointSize> raw{};
  if (!Unhex(hex, raw)) return std::nullopt;
  return ParseSpakePoint(raw);
}

base::Result<Spake2> Spake2::Start(Role role, std::string_view id_a, std::string_view id_b, const SpakeScalar& w) {
  const Curve* c = TheCurve();
  if (c == nullptr) return base::Fail(OpenSSLError("SPAKE2 curve"));
  Bn r(BN_secure_new());
  if (!r) return base::Fail(OpenSSLError("SPAKE2 scalar"));
  // Uniform in [1, n-1]: draw from [0, n) and draw again on zero.
  do {
    if (BN_priv_rand_range(r.get(), c->order) != 1) return base::Fail(OpenSSLError("SPAKE2 scalar"));
  } while (BN_is_zero(r.get()));
  SpakeScalar secret{};
  if (BN_bn2binpad(r.get(), secret.data(), static_cast<int>(secret.size())) != static_cast<int>(secret.size())) {
    return base::Fail(OpenSSLError("SPAKE2 scalar"));
  }
  auto party = StartWith(role, id_a, id_b, w, secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return party;
}

base::Result<Spake2> Spake2::StartWith(Role role, std::string_view id_a, std::string_view id_b, const SpakeScalar& w,
                                       const SpakeScalar& secret) {
  const Curve* c = TheCurve();
  if (c == nullptr) return base::Fail(OpenSSLError("SPAKE2 curve"));
  Spake2 party;
  party.role_ = role;
  party.id_a_ = std::string(id_a);
  party.id_b_ = std::string(id_b);
  party.w_ = w;
  party.secret_ = secret;
  BnCtx ctx(BN_CTX_new());
  Bn s = ScalarBn(secret);
  Bn wb = ScalarBn(w);
  Point p(ctx ? EC_POINT_new(c->group) : nullptr);
  // share = s*G + w*(M or N)
  if (!s || !wb || !p ||
      EC_POINT_mul(c->group, p.get(), s.get(), role == Role::kA ? c->m : c->n, wb.get(), ctx.get()) != 1 ||
      !Encode(*c, p.get(), ctx.get(), party.share_)) {
    return base::Fail(OpenSSLError("SPAKE2 share"));
  }
  return party;
}

Spake2::Spake2(Spake2&& other) noexcept
    : role_(other.role_),
      id_a_(std::move(other.id_a_)),
      id_b_(std::move(other.id_b_)),
      w_(other.w_),
      secret_(other.secret_),
      share_(other.share_) {
  OPENSSL_cleanse(other.w_.data(), other.w_.size());
  OPENSSL_cleanse(other.secret_.data(), other.secret_.size());
}

Spake2::~Spake2() {
  OPENSSL_cleanse(w_.data(), w_.size());
  OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::optional<SpakeOutcome> SpakeFinish(SpakeRole role, std::string_view id_a, std::string_view id_b,
                                        const SpakeScalar& w, const SpakeScalar& secret, const SpakePoint& own,
                                        const SpakePoint& peer, std::span<const uint8_t> aad) {
  const Curve* c = TheCurve();
  if (c == nullptr) return std::nullopt;
  BnCtx ctx(BN_CTX_new());
  if (!ctx) return std::nullopt;
  Point other = Decode(*c, peer, ctx.get());
  Bn s = ScalarBn(secret);
  Bn wb = ScalarBn(w);
  Point t(EC_POINT_new(c->group));
  Point k(EC_POINT_new(c->group));
  if (!other || !s || !wb || !t || !k) return std::nullopt;
  // K = s * (peer - w*(N or M)): A removes B's mask N, B removes A's mask M.
  const EC_POINT* mask = role == SpakeRole::kA ? c->n : c->m;
  if (EC_POINT_mul(c->group, t.get(), nullptr, mask, wb.get(), ctx.get()) != 1 ||
      EC_POINT_invert(c->group, t.get(), ctx.get()) != 1 ||
      EC_POINT_add(c->group, t.get(), other.get(), t.get(), ctx.get()) != 1 ||
      EC_POINT_mul(c->group, k.get(), nullptr, t.get(), s.get(), ctx.get()) != 1) {
    return std::nullopt;
  }
  if (EC_POINT_is_at_infinity(c->group, k.get()) == 1) return std::nullopt;

  SpakeOutcome out;
  if (!Encode(*c, k.get(), ctx.get(), out.k)) return std::nullopt;
  const SpakePoint& x = role == SpakeRole::kA ? own : peer;
  const SpakePoint& y = role == SpakeRole::kA ? peer : own;
  AppendField(out.tt, id_a.data(), id_a.size());
  AppendField(out.tt, id_b.data(), id_b.size());
  AppendField(out.tt, x.data(), x.size());
  AppendField(out.tt, y.data(), y.size());
  AppendField(out.tt, out.k.data(), out.k.size());
  AppendField(out.tt, w.data(), w.size());

  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(out.tt.data()), out.tt.size(), digest);
  std::copy(digest, digest + 16, out.ke.begin());
  std::copy(digest + 16, digest + 32, out.ka.begin());
  OPENSSL_cleanse(digest, sizeof digest);

  std::string info(kConfirmationInfo);
  info.append(reinterpret_cast<const char*>(aad.data()), aad.size());
  std::array<uint8_t, 32> kc{};
  if (!Hkdf(out.ka, std::span(reinterpret_cast<const uint8_t*>(info.data()), info.size()), kc)) return std::nullopt;
  std::copy(kc.begin(), kc.begin() + 16, out.kca.begin());
  std::copy(kc.begin() + 16, kc.end(), out.kcb.begin());
  OPENSSL_cleanse(kc.data(), kc.size());
  if (!Mac(out.kca, out.tt, out.ca) || !Mac(out.kcb, out.tt, out.cb)) return std::nullopt;
  return out;
}

}  // namespace netx
