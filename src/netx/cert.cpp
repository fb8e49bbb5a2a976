#include "netx/cert.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <string>

namespace netx {

void PkeyFree::operator()(evp_pkey_st* p) const { EVP_PKEY_free(p); }
void X509Free::operator()(x509_st* p) const { X509_free(p); }

base::Error OpenSSLError(std::string_view what) {
  unsigned long code = ERR_get_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return base::Error(text);
}

namespace {

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A serial number in [1, 2^62). Zero is not a valid serial, so it is drawn again.
bool RandomSerial(uint64_t* out) {
  for (int tries = 0; tries < 16; ++tries) {
    uint8_t b[8];
    if (RAND_bytes(b, sizeof b) != 1) return false;
    uint64_t v = 0;
    for (uint8_t x : b) v = v << 8 | x;
    v &= (uint64_t{1} << 62) - 1;
    if (v != 0) {
      *out = v;
      return true;
    }
  }
  return false;
}

}  // namespace

base::Result<Certificate> MakeCertificate() {
  Certificate out;
  out.key.reset(EVP_EC_gen("P-256"));
  if (!out.key) return base::Fail(OpenSSLError("make key"));
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  if (cert == nullptr) return base::Fail(OpenSSLError("make certificate"));

  uint64_t serial = 0;
  if (!RandomSerial(&serial)) return base::Fail(OpenSSLError("certificate serial"));
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  // Ten calendar years on; 29 February becomes 1 March in a common year.
  const sys_days later_day = sys_days(ymd + years(10));
  const auto not_after = later_day + (now - day);
  const time_t not_before_t = system_clock::to_time_t(now - hours(1));
  const time_t not_after_t = system_clock::to_time_t(time_point_cast<system_clock::duration>(not_after));

  X509_NAME* name = X509_get_subject_name(cert);
  bool ok =
      X509_set_version(cert, X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("KestrelPass"), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(cert, name) == 1 && ASN1_TIME_set(X509_getm_notBefore(cert), not_before_t) != nullptr &&
      ASN1_TIME_set(X509_getm_notAfter(cert), not_after_t) != nullptr && X509_set_pubkey(cert, out.key.get()) == 1 &&
      AddExtension(cert, NID_key_usage, "critical,digitalSignature") &&
      AddExtension(cert, NID_ext_key_usage, "serverAuth") && X509_sign(cert, out.key.get(), EVP_sha256()) > 0;
  if (!ok) return base::Fail(OpenSSLError("make certificate"));
  return out;
}

}  // namespace netx
