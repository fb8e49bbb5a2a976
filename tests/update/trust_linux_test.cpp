#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/files.h"
#include "fakes/scoped_env.h"
#include "update/http.h"

namespace {

namespace fs = std::filesystem;

// The bundle of trusted certificates is found where each distribution keeps
// it, not only where the build machine's OpenSSL looks; the variables that
// OpenSSL reads itself leave the choice to it.
TEST(TrustFile, FoundWhereTheDistributionKeepsIt) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // under the root; a "->" entry is a link
    const char* cert_file;           // SSL_CERT_FILE, or null
    const char* cert_dir;            // SSL_CERT_DIR, or null
    std::string want;                // relative to the root; empty: none
  };
  const Case cases[] = {
      {"Debian, Ubuntu, Arch",
       {"etc/ssl/certs/ca-certificates.crt"},
       nullptr,
       nullptr,
       "etc/ssl/certs/ca-certificates.crt"},
      {"Fedora's link to the extracted bundle",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
        "etc/pki/tls/certs/ca-bundle.crt->../../ca-trust/extracted/pem/tls-ca-bundle.pem"},
       nullptr,
       nullptr,
       "etc/pki/tls/certs/ca-bundle.crt"},
      {"the extracted bundle alone",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       nullptr,
       nullptr,
       "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {"openSUSE", {"etc/ssl/ca-bundle.pem"}, nullptr, nullptr, "etc/ssl/ca-bundle.pem"},
      {"only cert.pem", {"etc/ssl/cert.pem"}, nullptr, nullptr, "etc/ssl/cert.pem"},
      {"Debian's before the others",
       {"etc/ssl/ca-bundle.pem", "etc/ssl/certs/ca-certificates.crt"},
       nullptr,
       nullptr,
       "etc/ssl/certs/ca-certificates.crt"},
      {"a folder by the bundle's name is skipped",
       {"etc/ssl/certs/ca-certificates.crt/x", "etc/ssl/ca-bundle.pem"},
       nullptr,
       nullptr,
       "etc/ssl/ca-bundle.pem"},
      {"a link to nothing is skipped",
       {"etc/ssl/certs/ca-certificates.crt->missing", "etc/ssl/cert.pem"},
       nullptr,
       nullptr,
       "etc/ssl/cert.pem"},
      {"nothing", {}, nullptr, nullptr, ""},
      {"SSL_CERT_FILE set", {"etc/ssl/certs/ca-certificates.crt"}, "/x/ca.pem", nullptr, ""},
      {"SSL_CERT_DIR set", {"etc/pki/tls/certs/ca-bundle.crt"}, nullptr, "/x/certs", ""},
      {"empty variables count as unset", {"etc/ssl/ca-bundle.pem"}, "", "", "etc/ssl/ca-bundle.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_files::TempDir root;
    for (const std::string& entry : c.files) {
      const auto arrow = entry.find("->");
      const fs::path path = root.Path() / entry.substr(0, arrow);
      fs::create_directories(path.parent_path());
      if (arrow == std::string::npos) {
        std::ofstream(path) << "-----BEGIN CERTIFICATE-----\n";
      } else {
        fs::create_symlink(entry.substr(arrow + 2), path);
      }
    }
    testing_env::ScopedEnv file("SSL_CERT_FILE", c.cert_file);
    testing_env::ScopedEnv dir("SSL_CERT_DIR", c.cert_dir);
    const std::string want = c.want.empty() ? "" : (root.Path() / c.want).string();
    EXPECT_EQ(update::SystemTrustFile(root.Path().string()), want);
  }
}

}  // namespace
