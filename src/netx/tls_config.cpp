#include "netx/tls_config.h"

#include <openssl/ssl.h>

#include "base/try.h"
#include "netx/cert.h"

namespace netx {
namespace {

#ifdef _WIN32
// On Windows the program's exit handlers run while its other threads still
// run, and OpenSSL's own exit handler frees the library's state under a
// reader or a dialler that is ending: a crash on the way out. The system
// frees everything at exit anyway, so OpenSSL is told to leave its state.
// This runs before main, ahead of any other OpenSSL call.
[[maybe_unused]] const bool kNoExitCleanup = [] {
  return OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1 &&
         OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}();
#endif

base::Result<std::shared_ptr<SSL_CTX>> NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) return base::Fail(OpenSSLError("TLS context"));
  std::shared_ptr<SSL_CTX> hold(ctx, SSL_CTX_free);
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1) return base::Fail(OpenSSLError("TLS version"));
  // No resumption: every connection makes a fresh session, so its exporter
  // value is fresh too.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  return hold;
}

}  // namespace

base::Result<TLSConfig> NewServerTLSConfig() {
  Certificate cred = TRY(MakeCertificate());
  std::shared_ptr<SSL_CTX> ctx = TRY(NewContext(TLS_server_method()));
  SSL_CTX_set_num_tickets(ctx.get(), 0);
  if (SSL_CTX_use_certificate(ctx.get(), cred.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx.get(), cred.key.get()) != 1 || SSL_CTX_check_private_key(ctx.get()) != 1) {
    return base::Fail(OpenSSLError("TLS certificate"));
  }
  return TLSConfig(std::move(ctx));
}

base::Result<TLSConfig> clientTLSConfig() {
  std::shared_ptr<SSL_CTX> ctx = TRY(NewContext(TLS_client_method()));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  return TLSConfig(std::move(ctx));
}

}  // namespace netx
