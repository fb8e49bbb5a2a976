#include "netx/cert.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <thread>

#include "netx/tls_config.h"

namespace netx {
namespace {

// Links run TLS on several threads at once, so the OpenSSL the program is
// built with must keep each thread's errors apart: built without thread
// support it has one error queue for the whole process, and two threads
// clearing it free the same entries (a heap corruption on Windows).
TEST(Cert, OpenSslKeepsEachThreadsErrorsApart) {
  ERR_clear_error();
  ERR_raise_data(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR, "on the test thread");
  ASSERT_NE(ERR_peek_error(), 0u);
  unsigned long seen_elsewhere = 1;
  std::thread other([&] {
    seen_elsewhere = ERR_peek_error();
    ERR_clear_error();
  });
  other.join();
  EXPECT_EQ(seen_elsewhere, 0u) << "another thread sees this thread's error";
  EXPECT_NE(ERR_peek_error(), 0u) << "another thread cleared this thread's error";
  ERR_clear_error();
}

TEST(Cert, SelfSignedP256ForServers) {
  for (int round = 0; round < 5; ++round) {
    auto made = MakeCertificate();
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    X509* cert = made->cert.get();

    // Serial: positive and below 2^62.
    uint64_t serial = 0;
    ASSERT_EQ(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(cert)), 1);
    EXPECT_GT(serial, 0u);
    EXPECT_LT(serial, uint64_t{1} << 62);

    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "KestrelPass");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
    EXPECT_EQ(X509_verify(cert, made->key.get()), 1);

    // Valid from about an hour ago for ten years.
    time_t now = time(nullptr);
    time_t before = now - 3500, after_9y = now + 9L * 365 * 86400, after_11y = now + 11L * 365 * 86400;
    EXPECT_LT(X509_cmp_time(X509_get0_notBefore(cert), &before), 0);
    EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert), &after_9y), 0);
    EXPECT_LT(X509_cmp_time(X509_get0_notAfter(cert), &after_11y), 0);

    EXPECT_NE(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE, 0u);
    EXPECT_NE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER, 0u);

    char group[32] = {};
    size_t len = 0;
    ASSERT_EQ(EVP_PKEY_get_group_name(made->key.get(), group, sizeof group, &len), 1);
    EXPECT_STREQ(group, "prime256v1");
  }
}

TEST(Cert, ServerConfigIsMade) {
  auto cfg = NewServerTLSConfig();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Text();
  EXPECT_TRUE(cfg->Valid());
}

}  // namespace
}  // namespace netx
