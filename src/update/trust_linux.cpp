// Where the trusted certificates of a Linux system are.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "update/http.h"

namespace update {

std::string SystemTrustFile(const std::string& root) {
  for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return {};
  }
  // The first bundle wins; the later places are other distributions' names
  // for the same file.
  static constexpr const char* kBundles[] = {
      "etc/ssl/certs/ca-certificates.crt",
      "etc/pki/tls/certs/ca-bundle.crt",
      "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "etc/ssl/ca-bundle.pem",
      "etc/ssl/cert.pem",
  };
  for (const char* bundle : kBundles) {
    const std::filesystem::path path = std::filesystem::path(root) / bundle;
    std::error_code ec;
    // A link (Fedora's bundle is one) counts for the file it names.
    if (std::filesystem::is_regular_file(path, ec)) return path.string();
  }
  return {};
}

}  // namespace update
