// One GET with cpp-httplib, on both systems.
#include <httplib.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/try.h"
#include "base/watchdog.h"
#include "update/http.h"
#include "update/socket_cutter.h"

namespace update {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxRedirects = 10;

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

base::Result<int> Get(std::stop_token ctx, const std::string& address, const GetOptions& opts,
                      const std::function<bool(const char*, size_t)>& body) {
  Url url = TRY(ParseUrl(address));
  httplib::Headers headers;
  for (const auto& [k, v] : opts.headers) headers.emplace(k, v);
  for (int hop = 0;; ++hop) {
    if (ctx.stop_requested()) return base::Fail(base::Errorf("%s: cancelled", url.Text()));
    httplib::Client cli(url.Origin());
    cli.set_follow_location(false);
    cli.enable_server_certificate_verification(true);
    const std::string trusted = opts.ca_file.empty() ? SystemTrustFile() : opts.ca_file;
    if (!trusted.empty()) cli.set_ca_cert_path(trusted);
    // No single wait runs past the deadline either: where a shut socket
    // does not wake a waiting client (wine does not), the deadline still
    // holds.
    std::chrono::milliseconds io = opts.io_timeout;
    if (opts.until != std::chrono::steady_clock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(opts.until - std::chrono::steady_clock::now());
      if (left <= 0ms) return base::Fail(base::Errorf("%s: time limit passed", url.Text()));
      io = std::min(io, left);
    }
    cli.set_connection_timeout(std::min<std::chrono::milliseconds>(io, 30s));
    cli.set_read_timeout(io);
    cli.set_write_timeout(io);
    cli.set_keep_alive(false);
    // Declared before the watchdog, so it outlives the watchdog's action.
    SocketCutter cutter;
    auto dog = base::Watchdog::Start(opts.until, ctx, [&cutter] { cutter.Cut(); });
    if (!dog) return base::Fail(base::Errorf("%s: %w", url.Text(), dog.error()));
    cli.set_socket_options([&cutter](socket_t sock) { cutter.Adopt(static_cast<std::uintptr_t>(sock)); });

    int status = 0;
    std::string location;
    bool body_stopped = false;
    std::optional<httplib::Result> res;
    bool fired = false;
    {
      res = cli.Get(
          url.target, headers,
          [&](const httplib::Response& r) {
            status = r.status;
            location = r.get_header_value("Location");
            // Only a 200 answer has a body worth reading.
            return status == 200 && !ctx.stop_requested();
          },
          [&](const char* data, size_t n) {
            if (ctx.stop_requested()) return false;
            if (body(data, n)) return true;
            body_stopped = true;
            return false;
          });
      // A wait that the clamp above ended counts as the deadline as well.
      fired = (*dog)->Fired() || std::chrono::steady_clock::now() >= opts.until;
    }
    if (fired || ctx.stop_requested()) {
      if (ctx.stop_requested()) return base::Fail(base::Errorf("%s: cancelled", url.Text()));
      return base::Fail(base::Errorf("%s: time limit passed", url.Text()));
    }
    if (body_stopped) return base::Fail(base::Error(kErrBodyStopped, url.Text() + ": stopped"));
    if (status == 0) {
      const std::string why = *res ? "no answer" : httplib::to_string(res->error());
      return base::Fail(base::Errorf("%s: %s", url.Text(), why));
    }
    if (status == 200) {
      if (!*res) return base::Fail(base::Errorf("%s: %s", url.Text(), httplib::to_string(res->error())));
      return status;
    }
    if (!isRedirect(status) || location.empty()) return status;
    if (hop + 1 >= kMaxRedirects) return base::Fail(base::Errorf("%s: too many redirects", address));
    Url next = TRY(Resolve(url, location));
    if (url.scheme == "https" && next.scheme != "https") {
      return base::Fail(base::Errorf("%s: refused redirect to %s", url.Text(), next.Text()));
    }
    url = std::move(next);
  }
}

}  // namespace update
