// The update's HTTP side: addresses, and one GET that follows redirects and
// streams the final answer's body. The page's feedback also reads its
// address with ParseUrl.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace update {

// The error of a GET whose body reader asked to stop; the reader knows why.
inline constexpr base::ErrorId kErrBodyStopped{"update body stopped"};

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;
  int port = 0;
  std::string target;  // path and query, starting with "/"

  std::string Origin() const;
  std::string Text() const { return Origin() + target; }
};

// An absolute http or https address.
[[nodiscard]] base::Result<Url> ParseUrl(std::string_view text);
// `ref` (absolute, "//host/...", "/path" or a relative path) resolved
// against `base`.
[[nodiscard]] base::Result<Url> Resolve(const Url& base, std::string_view ref);
// `name` escaped as one path segment.
std::string EscapeSegment(std::string_view name);

struct GetOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string ca_file;  // trusted servers; empty: the system's
  // The whole exchange ends at this time (max: only `ctx` ends it).
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max();
  // The longest wait for one read or write of the connection.
  std::chrono::seconds io_timeout = std::chrono::seconds(30);
};

// The file of the system's trusted certificates that an HTTPS GET with no
// `ca_file` of its own trusts: on Linux the first of the places where
// distributions keep their bundle (Debian, Ubuntu and Arch
// /etc/ssl/certs/ca-certificates.crt; Fedora /etc/pki/tls/certs/ca-bundle.crt
// and /etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem; openSUSE
// /etc/ssl/ca-bundle.pem; /etc/ssl/cert.pem) found under `root`, since the
// OpenSSL built into the program looks only where the build machine's
// distribution keeps it. Empty when SSL_CERT_FILE or SSL_CERT_DIR is set
// (OpenSSL reads those itself), when none is found (OpenSSL's own places
// remain), and on Windows, where the system's certificate store serves.
std::string SystemTrustFile(const std::string& root = "/");

// Sends GET to `url` and answers the final status. Redirects (301, 302, 303,
// 307, 308) are followed up to 10 times; one from HTTPS to plain HTTP is
// refused. Only a 200 answer's body is read, chunk by chunk into `body`;
// `body` answering false ends the exchange with kErrBodyStopped. The server
// of an HTTPS address is verified.
[[nodiscard]] base::Result<int> Get(std::stop_token ctx, const std::string& url, const GetOptions& opts,
                                    const std::function<bool(const char*, size_t)>& body);

}  // namespace update
