// The loopback UI server: the page, its translations and the JSON API, served
// by the page's own small server (page_http.h) on 127.0.0.1 at a port the
// system picks. It is not a general HTTP server because the one the page
// once had could not be bounded: it parsed any number of header lines
// before the Host check, read whole bodies before the token check, and let
// a few slow callers take every worker.
//
// The server is reachable by every program of this computer, and a web page
// from anywhere can make the browser send requests to it. So the Host header
// must name this very server (a rebound DNS name gets 403), every API call
// carries the token, and no reply ever has a CORS header.
#include "app/page/page_server.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>

#include "app/page/page_http.h"
#include "app/page/upload.h"
#include "assets/files.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "term/term.h"

namespace app::page {
namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";
// The largest JSON body of an API call.
constexpr size_t kJsonLimit = 65536;

bool SecretEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomHex(size_t bytes) {
  const auto nonce = netx::NewNonce();
  return netx::Hex(std::span<const uint8_t>(nonce.data(), std::min(bytes, nonce.size())));
}

// The exact Host values of the server at `port`.
bool HostAllowed(std::string_view host, int port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || host == "localhost:" + p;
}

std::vector<std::string> SecurityHeaders() {
  return {
      "Cache-Control: no-store",
      "X-Content-Type-Options: nosniff",
      "Referrer-Policy: no-referrer",
      "Content-Security-Policy: default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
      "connect-src 'self'; frame-ancestors 'none'",
  };
}

// The translation script of the program's current language.
std::string I18nScript() {
  const auto& lang = i18n::Current();
  nlohmann::ordered_json j;
  j["dict"] = nlohmann::json::object();
  for (const auto& [k, v] : lang.Dict()) j["dict"][k] = v;
  j["html"] = lang.HTML();
  j["lang"] = lang.Code();
  return "window.KP_I18N=" + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";";
}

}  // namespace

std::string NewUIToken() { return RandomHex(8); }

bool PageServer::UITokenMatches(std::string_view token) const { return SecretEqual(token, ui_token_); }

std::string PageServer::PageAddress() const {
  std::lock_guard lock(mu_);
  return page_addr_;
}

std::string PageServer::LaunchAddress() {
  std::lock_guard lock(mu_);
  if (ui_port_ == 0) return "";
  launch_code_ = RandomHex(16);
  return base::Sprintf("http://127.0.0.1:%d/launch/%s", ui_port_, launch_code_);
}

base::Result<std::string> PageServer::StartUI(std::stop_token ctx) {
  auto http = PageHttp::Listen(PageTiming{});
  if (!http) return std::unexpected(base::Error("listen tcp 127.0.0.1:0: cannot open the port"));
  std::shared_ptr<PageHttp> srv = std::move(*http);
  const int port = srv->Port();
  {
    std::lock_guard lock(mu_);
    srv_ = srv;
    ui_port_ = port;
    page_addr_ = base::Sprintf("http://127.0.0.1:%d/?t=%s", port, ui_token_);
  }
  // The port only: the address holds the token, which stays out of the log.
  term::Debugf("ui server on 127.0.0.1:%d", port);
  if (!srv->Start(p_.tasks, ctx, [this, ctx, port](PageExchange& x) { serveUI(ctx, port, x); })) {
    return std::unexpected(base::Error("ui server: no task"));
  }
  return PageAddress();
}

void PageServer::serveUI(std::stop_token ctx, int port, PageExchange& x) {
  const webport::HttpRequest& req = x.Req();
  // The Host is checked before anything else, and no body is read for a
  // request that fails it.
  if (!HostAllowed(req.Header("host"), port)) return x.Answer(403, kTextType, "forbidden");
  const std::vector<std::string> secure = SecurityHeaders();
  const auto reply = [&](const ApiReply& r) {
    x.Answer(r.status, r.type, r.body, secure);
    if (r.after) spawn("ui reply follow-up", [after = r.after](std::stop_token) { after(); });
  };
  const std::string& path = req.path;
  const bool get = req.method == "GET" || req.method == "HEAD";
  if (path == "/api/upload" && req.method == "POST") return serveUpload(x, secure);
  if (path.starts_with("/api/")) {
    const std::string token = req.Header("x-token");
    // A body is read only for a caller with the token, and kept only up to
    // the JSON limit, so no request can make the server hold more than that.
    // The rest of a body over the limit is read and dropped, so that the
    // reply reaches the page rather than a reset connection; one byte past
    // the limit is all ServeAPI needs to refuse it.
    std::string body;
    if (UITokenMatches(token)) {
      x.Trusted();
      const bool whole = x.ReadBody(
          [&](std::string_view piece) {
            body.append(piece.substr(0, std::min(piece.size(), kJsonLimit + 1 - body.size())));
            return true;
          },
          PageExchange::Pace::kRequest);
      if (!whole) return;
    }
    // Calls that carry a body have no query to look at.
    const bool with_body = req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    const std::string since = with_body ? std::string() : webport::FirstValue(req.query, "since");
    return reply(ServeAPI(ctx, req.method, path, req.Header("content-type"), token, since, body));
  }
  if (!get) return x.Answer(404, kTextType, "404 page not found", secure);
  if (path == "/i18n.js") return x.Answer(200, "text/javascript; charset=utf-8", I18nScript(), secure);
  if (path.starts_with("/launch/")) return serveLaunch(x, path.substr(8), secure);
  // The page's own files.
  std::string file = path.substr(1);
  if (file.empty()) file = "index.html";
  const auto data = assets::File(file);
  if (!data) return x.Answer(404, kTextType, "404 page not found", secure);
  x.Answer(200, assets::ContentType(file), *data, secure);
}

void PageServer::serveLaunch(PageExchange& x, std::string_view code, const std::vector<std::string>& secure) {
  // The window's one-use way in: the code is good for one request, which is
  // sent on to the page address, so the token itself never stands in a
  // command line.
  const bool hex = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  std::string page;
  if (hex) {
    std::lock_guard lock(mu_);
    if (SecretEqual(code, launch_code_)) {
      launch_code_.clear();
      page = page_addr_;
    }
  }
  if (page.empty()) return x.Answer(403, kTextType, "forbidden", secure);
  std::vector<std::string> headers = secure;
  headers.push_back("Location: " + page);
  x.Answer(303, kTextType, "", headers);
}

void PageServer::serveUpload(PageExchange& x, const std::vector<std::string>& secure) {
  // Uploads are streamed into the staging area as they arrive, so the body
  // is read only once the token has been accepted.
  const webport::HttpRequest& req = x.Req();
  if (!UITokenMatches(req.Header("x-token"))) return x.Answer(403, kTextType, "forbidden", secure);
  x.Trusted();
  const UploadItem item{req.Header("x-batch"), req.Header("x-path"), req.Header("x-dir"), req.Header("x-time"),
                        req.Header("content-length")};
  const auto saved = SaveUpload(*this, item, [&](const std::function<bool(std::string_view)>& sink) {
    return x.ReadBody(sink, PageExchange::Pace::kStream);
  });
  // A refused item is answered at once, before its body is read: the body
  // may be announced far larger than anything that will come. What the page
  // still sends is then read and dropped for a moment, so that it gets the
  // answer rather than a reset connection.
  const ApiReply r = UploadReply(saved);
  x.Answer(r.status, r.type, r.body, secure);
  x.DropRest(kPageLinger);
}

bool PageServer::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto started = p_.tasks.Go(name, std::move(fn));
  if (!started) term::Debugf("task %s: %v", name, started.error());
  return started.has_value();
}

}  // namespace app::page
