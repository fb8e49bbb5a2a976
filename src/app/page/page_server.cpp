// The loopback UI server: the page, its translations and the JSON API, served
// by cpp-httplib on 127.0.0.1 at a port the system picks.
//
// The server is reachable by every program of this computer, and a web page
// from anywhere can make the browser send requests to it. So the Host header
// must name this very server (a rebound DNS name gets 403), every API call
// carries the token, and no reply ever has a CORS header.
#include "app/page/page_server.h"

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/page/upload.h"
#include "assets/files.h"
#include "base/format.h"
#include "i18n/i18n.h"
#include "netx/codes.h"
#include "term/term.h"

namespace app {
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

void SecurityHeaders(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                 "connect-src 'self'; frame-ancestors 'none'");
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
  auto srv = std::make_shared<httplib::Server>();
  const int port = srv->bind_to_any_port("127.0.0.1");
  if (port <= 0) return std::unexpected(base::Error("listen tcp 127.0.0.1:0: cannot open the port"));
  srv->set_read_timeout(5, 0);

  srv->set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req.get_header_value("Host"), port)) {
      res.status = 403;
      res.set_content("forbidden", kTextType);
      return httplib::Server::HandlerResponse::Handled;
    }
    SecurityHeaders(res);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  srv->Get("/i18n.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(I18nScript(), "text/javascript; charset=utf-8");
  });

  // The window's one-use way in: the code is good for one request, which is
  // sent on to the page address, so the token itself never stands in a
  // command line.
  srv->Get("/launch/([0-9a-f]+)", [this](const httplib::Request& req, httplib::Response& res) {
    std::string page;
    {
      std::lock_guard lock(mu_);
      if (SecretEqual(req.matches[1].str(), launch_code_)) {
        launch_code_.clear();
        page = page_addr_;
      }
    }
    if (page.empty()) {
      res.status = 403;
      res.set_content("forbidden", kTextType);
      return;
    }
    res.set_redirect(page, 303);
  });

  const auto api = [this, ctx](const httplib::Request& req, httplib::Response& res) {
    auto reply = ServeAPI(ctx, req.method, req.path, req.get_header_value("Content-Type"),
                          req.get_header_value("X-Token"), req.get_param_value("since"), req.body);
    res.status = reply.status;
    res.set_content(reply.body, reply.type);
    if (reply.after) spawn("ui reply follow-up", [after = std::move(reply.after)](std::stop_token) { after(); });
  };
  // Uploads are streamed into the staging area as they arrive, so the body
  // is read only once the token has been accepted.
  srv->Post("/api/upload",
            [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
              if (!UITokenMatches(req.get_header_value("X-Token"))) {
                res.status = 403;
                res.set_content("forbidden", kTextType);
                return;
              }
              const UploadItem item{req.get_header_value("X-Batch"), req.get_header_value("X-Path"),
                                    req.get_header_value("X-Dir"), req.get_header_value("X-Time"),
                                    req.get_header_value("Content-Length")};
              bool body_taken = false;
              const auto saved = SaveUpload(*this, item, [&](const std::function<bool(std::string_view)>& sink) {
                body_taken = true;
                return content([&](const char* data, size_t n) { return sink(std::string_view(data, n)); });
              });
              // A refused item's body is read and dropped, so that the page
              // gets the answer rather than a reset connection.
              if (!body_taken) content([](const char*, size_t) { return true; });
              auto reply = UploadReply(saved);
              res.status = reply.status;
              res.set_content(reply.body, reply.type);
            });
  const std::string api_path = "/api/.*";
  srv->Get(api_path, api);
  // A body is read only after the token is accepted, and kept only up to
  // the JSON limit, so no request can make the server hold more than that.
  const auto api_streamed = [this, ctx](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content) {
    std::string body;
    if (UITokenMatches(req.get_header_value("X-Token"))) {
      // The rest of a body over the limit is read and dropped, so that the
      // reply reaches the page rather than a reset connection; one byte past
      // the limit is all ServeAPI needs to refuse it.
      content([&](const char* data, size_t n) {
        body.append(data, std::min(n, kJsonLimit + 1 - body.size()));
        return true;
      });
    }
    auto reply = ServeAPI(ctx, req.method, req.path, req.get_header_value("Content-Type"),
                          req.get_header_value("X-Token"), "", body);
    res.status = reply.status;
    res.set_content(reply.body, reply.type);
    if (reply.after) spawn("ui reply follow-up", [after = std::move(reply.after)](std::stop_token) { after(); });
  };
  srv->Post(api_path, api_streamed);
  srv->Put(api_path, api_streamed);
  srv->Patch(api_path, api_streamed);
  srv->Delete(api_path, api);
  srv->Options(api_path, api);

  srv->Get("/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1].str();
    if (path.empty()) path = "index.html";
    const auto data = assets::File(path);
    if (!data) {
      res.status = 404;
      res.set_content("404 page not found", kTextType);
      return;
    }
    res.set_content(std::string(*data), std::string(assets::ContentType(path)));
  });

  {
    std::lock_guard lock(mu_);
    srv_ = srv;
    ui_port_ = port;
    page_addr_ = base::Sprintf("http://127.0.0.1:%d/?t=%s", port, ui_token_);
  }
  // The port only: the address holds the token, which stays out of the log.
  term::Debugf("ui server on 127.0.0.1:%d", port);

  auto ended = std::make_shared<std::atomic<bool>>(false);
  spawn("ui server", [srv, ended](std::stop_token) {
    srv->listen_after_bind();
    ended->store(true);
  });
  spawn("ui server stop", [srv, ctx, ended](std::stop_token own) {
    std::mutex mu;
    std::condition_variable_any cv;
    // Registered before the lock is taken: when the run has already ended
    // (this task may start late on a busy machine), the callback runs here
    // at once and takes the lock itself.
    std::stop_callback on_run_end(ctx, [&] {
      std::lock_guard l(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, own, [&] { return ctx.stop_requested(); });
    lock.unlock();
    // A stop that comes before the serving task has begun would be lost:
    // wait for the server to run (or to have given up) first.
    while (!srv->is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    srv->stop();
  });
  return PageAddress();
}

bool PageServer::spawn(std::string name, std::function<void(std::stop_token)> fn) {
  auto started = p_.tasks.Go(name, std::move(fn));
  if (!started) term::Debugf("task %s: %v", name, started.error());
  return started.has_value();
}

}  // namespace app
