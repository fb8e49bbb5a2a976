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
#include <openssl/sha.h>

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

// `headers` with the line of the same name as `line` replaced by it.
std::vector<std::string> WithHeader(std::vector<std::string> headers, std::string_view line) {
  const std::string_view name = line.substr(0, line.find(':') + 1);
  for (std::string& h : headers) {
    if (h.starts_with(name)) h = line;
  }
  return headers;
}

// The page's fixed files (its HTML, scripts, styles and fonts, and the
// translations, which are fixed for a run) may be kept by the browser: it
// asks again at every load and gets 304 without a body while the file is
// the same, so a second load fetches only what changed. A new version of
// the program has other files and other tags. The state, the API answers and
// the launch addresses are never kept (no-store).
std::vector<std::string> KeptHeaders(const std::string& tag) {
  std::vector<std::string> headers = WithHeader(SecurityHeaders(), "Cache-Control: no-cache");
  headers.push_back("ETag: " + tag);
  return headers;
}

// The entity tag of a fixed file: a digest of its bytes, quoted.
std::string TagOf(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return "\"" + netx::Hex(std::span<const uint8_t>(digest.data(), 16)) + "\"";
}

// Whether an If-None-Match header names `tag` ("*", or one of a list).
bool TagMatches(std::string_view header, std::string_view tag) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view one = header.substr(0, comma);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t')) one.remove_suffix(1);
    if (one.starts_with("W/")) one.remove_prefix(2);
    if (one == "*" || one == tag) return true;
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// The short page a launch address answers once it has been used (a reload,
// a bookmark): what the address was, and where the settings open again, in
// the browser's language.
std::string UsedLaunchPage(const i18n::Lang& lang) {
  std::string h =
      "<!doctype html><html lang=\"" + webport::HtmlEscape(lang.HTML()) + "\"><head><meta charset=\"utf-8\">";
  h += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>KestrelPass</title><style>";
  // The page's own text font, which every language's letters have.
  h += "@font-face{font-family:Pretendard;src:url(/fonts/PretendardVariable.woff2) format(\"woff2\");";
  h += "font-weight:100 900}";
  h += "body{margin:0;background:#f4f5f7;color:#1c2230;";
  h += "font:16px/1.55 Pretendard,system-ui,-apple-system,\"Segoe UI\",sans-serif}";
  h += "main{max-width:36rem;margin:12vh auto;padding:2rem;background:#fff;border-radius:12px;";
  h += "box-shadow:0 1px 3px rgba(0,0,0,.12)}h1{margin:0 0 .75rem;font-size:1.25rem}p{margin:0}";
  h += "</style></head><body><main><h1>";
  h += webport::HtmlEscape(lang.T("이 주소는 이미 한 번 열렸습니다"));
  h += "</h1><p>";
  h += webport::HtmlEscape(lang.T(
      "이 주소는 KestrelPass 설정 화면을 한 번만 엽니다. 다시 열려면 KestrelPass에서 여세요: 프로그램 창이나 알림 "
      "영역 아이콘에서 열거나, KestrelPass를 한 번 더 실행하거나, 콘솔에서 실행 중이면 그 콘솔에 '설정'을 "
      "입력하세요."));
  h += "</p></main></body></html>";
  return h;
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
  if (path.starts_with("/launch/")) return serveLaunch(x, path.substr(8), secure);
  if (path == "/i18n.js") {
    // Made once: the language is fixed for the run.
    static const std::string script = I18nScript();
    static const std::string tag = TagOf(script);
    return serveKept(x, "text/javascript; charset=utf-8", script, tag);
  }
  // The page's own files.
  std::string file = path.substr(1);
  if (file.empty()) file = "index.html";
  const auto data = assets::File(file);
  if (!data) return x.Answer(404, kTextType, "404 page not found", secure);
  serveKept(x, assets::ContentType(file), *data, TagOf(*data));
}

void PageServer::serveKept(PageExchange& x, std::string_view type, std::string_view data, const std::string& tag) {
  const std::vector<std::string> headers = KeptHeaders(tag);
  if (TagMatches(x.Req().Header("if-none-match"), tag)) return x.Answer(304, type, "", headers);
  x.Answer(200, type, data, headers);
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
  if (page.empty()) {
    // A used address (a reload, a bookmark) is refused with a word on what
    // it was: no script, its own small style and the page's font.
    const std::vector<std::string> headers = WithHeader(secure,
                                                        "Content-Security-Policy: default-src 'none'; style-src "
                                                        "'unsafe-inline'; font-src 'self'; frame-ancestors 'none'");
    return x.Answer(403, "text/html; charset=utf-8",
                    UsedLaunchPage(i18n::FromAccept(x.Req().Header("accept-language"))), headers);
  }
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
