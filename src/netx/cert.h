// The accepting side's self-signed certificate.
#pragma once

#include <memory>

#include "base/error.h"

struct evp_pkey_st;
struct x509_st;

namespace netx {

struct PkeyFree {
  void operator()(evp_pkey_st* p) const;
};
struct X509Free {
  void operator()(x509_st* p) const;
};

struct Certificate {
  std::unique_ptr<evp_pkey_st, PkeyFree> key;
  std::unique_ptr<x509_st, X509Free> cert;
};

// A new ECDSA P-256 key and a certificate for it, signed by itself: a random
// positive serial below 2^62, subject and issuer "KestrelPass", valid from an
// hour ago for ten years, for digital signatures and server authentication.
[[nodiscard]] base::Result<Certificate> MakeCertificate();

// An error carrying OpenSSL's first queued reason; clears the queue.
base::Error OpenSSLError(std::string_view what);

}  // namespace netx
