// The JSON API of the loopback UI server: the token, the body and the route
// table. Each route calls the same node operation as the console or the
// settings form; the handlers keep no state of their own.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/page/feedback.h"
#include "app/page/page_server.h"
#include "app/page/upload.h"
#include "app/values/values.h"
#include "base/path_text.h"
#include "geom/place.h"
#include "geom/side.h"
#include "i18n/i18n.h"
#include "install/install.h"
#include "netx/codes.h"
#include "term/term.h"

namespace app::page {
namespace {

using nlohmann::json;
using Reply = PageServer::ApiReply;

constexpr size_t kBodyLimit = 65536;
// The product's web site, opened by the page's "site" link.
constexpr const char* kSiteAddress = "https://kestrelpass.app/";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kJsonType = "application/json; charset=utf-8";

Reply Plain(int status, std::string text) { return Reply{status, kTextType, std::move(text), {}}; }

Reply Json(int status, const nlohmann::ordered_json& value) {
  // A stream encoder ends every reply with a line break; so does this one.
  return Reply{status, kJsonType, value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", {}};
}

Reply Ok() { return Json(200, nlohmann::ordered_json{{"ok", true}}); }
Reply Refuse(std::string_view text) { return Json(400, nlohmann::ordered_json{{"error", std::string(text)}}); }
Reply Refuse(const base::Error& e) { return Refuse(e.Text()); }
Reply OkOr(const base::Result<void>& r) { return r ? Ok() : Refuse(r.error()); }

// The body's fields: absent or null reads as the zero value; a present field
// of the wrong type throws, which the caller turns into a bad request.
std::string Str(const json& req, const char* key) {
  const auto it = req.find(key);
  return it == req.end() || it->is_null() ? std::string() : it->get<std::string>();
}
bool Bool(const json& req, const char* key) {
  const auto it = req.find(key);
  return it == req.end() || it->is_null() ? false : it->get<bool>();
}
std::optional<bool> OptBool(const json& req, const char* key) {
  const auto it = req.find(key);
  if (it == req.end() || it->is_null()) return std::nullopt;
  return it->get<bool>();
}
std::optional<std::string> OptStr(const json& req, const char* key) {
  const auto it = req.find(key);
  if (it == req.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}
int32_t Int32(const json& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end() || it->is_null()) return 0;
  if (!it->is_number_integer()) throw std::invalid_argument("not an integer");
  const auto v = it->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX || (it->is_number_unsigned() && it->get<uint64_t>() > INT32_MAX)) {
    throw std::invalid_argument("out of range");
  }
  return static_cast<int32_t>(v);
}

// Every field the routes read, checked once up front, so a body of the
// wrong types is refused before anything changes.
void CheckTypes(const json& req) {
  for (const char* k : {"id", "code", "addr", "side", "align", "name", "cursorMod", "cursorHotkey", "what", "action",
                        "batch", "title", "body"}) {
    (void)OptStr(req, k);
  }
  for (const char* k : {"block", "allow", "request", "autoConnect", "autoUpdate", "autoStart", "clipShare",
                        "shutdownPeers", "dragFiles", "keepAwake"}) {
    (void)OptBool(req, k);
  }
  if (const auto it = req.find("monitors"); it != req.end() && !it->is_null()) {
    if (!it->is_array()) throw std::invalid_argument("not a list");
    for (const auto& m : *it) {
      if (!m.is_object()) throw std::invalid_argument("not an object");
      for (const char* k : {"x", "y", "w", "h", "nx", "ny"}) (void)Int32(m, k);
    }
  }
}

}  // namespace

PageServer::ApiReply UploadReply(const base::Result<void>& r) { return OkOr(r); }

bool PageServer::OneTime() const {
  return p_.settings.OneTime() || p_.o.OneTime || p_.o.SelfPath.find("KestrelPass-once") != std::string::npos;
}

PageServer::ApiReply PageServer::ServeAPI(std::stop_token ctx, std::string_view method, std::string_view path,
                                          std::string_view content_type, std::string_view token,
                                          std::string_view query_since, const std::string& body) {
  if (!UITokenMatches(token)) return Plain(403, "forbidden");
  constexpr std::string_view kPrefix = "/api/";
  if (path.starts_with(kPrefix)) path.remove_prefix(kPrefix.size());
  const std::string route_path(path);

  if (route_path == "state" && method == "GET") {
    int64_t since = 0;
    try {
      size_t used = 0;
      const std::string text(query_since);
      since = std::stoll(text, &used, 10);
      if (used != text.size()) since = 0;
    } catch (const std::exception&) {
      since = 0;
    }
    return Json(200, State(since));
  }
  // Uploads arrive through the server's streaming route; a body handed in
  // whole is stored the same way.
  if (route_path == "upload" && method == "POST") return Refuse(i18n::T("잘못된 요청입니다"));
  if (method != "POST" || !content_type.starts_with("application/json")) return Plain(400, "bad request");

  json req;
  try {
    if (body.size() > kBodyLimit) throw std::length_error("body over the limit");
    req = json::parse(body);
    if (!req.is_object()) throw std::invalid_argument("not an object");
    CheckTypes(req);
  } catch (const std::exception&) {
    return Refuse(i18n::T("잘못된 요청입니다"));
  }
  return route(ctx, route_path, req);
}

PageServer::ApiReply PageServer::route(std::stop_token ctx, const std::string& path, const json& req) {
  const std::string id = Str(req, "id");
  if (path == "open") {
    const std::string what = Str(req, "what");
    if (what == "accessibility") p_.permission.OpenTrustSettings();
    if (what == "site") p_.browser.OpenURL(kSiteAddress);
    return Ok();
  }
  if (path == "quit") {
    Reply r = Ok();
    if (p_.o.Quit) {
      r.after = [quit = p_.o.Quit] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        quit();
      };
    }
    return r;
  }
  if (path == "side") {
    const std::string name = PeerName(id);
    if (OneTime()) return Refuse(values::errOneTimeLayout());
    const auto side = geom::ParseSide(Str(req, "side"));
    const auto align = geom::ParseAlign(Str(req, "align"));
    if (!side.ok || !align.ok || name.empty()) return Refuse(i18n::T("위치를 바꿀 수 없습니다"));
    (void)p_.actions.SetPlace(name, geom::Place{side.side, align.align});
    return Ok();
  }
  if (path == "space") {
    // The whole drop's size, asked before its files are staged one by one.
    const auto it = req.find("need");
    if (it == req.end() || !it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
      return Refuse(i18n::T("잘못된 요청입니다"));
    return OkOr(RoomForUpload(*this, it->get<int64_t>()));
  }
  if (path == "code") return OkOr(p_.pair.ConnectWithCode(ctx, netx::NormalizeCode(Str(req, "code")), id));
  if (path == "home") {
    p_.ctrl.ReturnHome();
    return Ok();
  }
  if (path == "block") {
    const std::string name = PeerName(id);
    if (OneTime()) return Refuse(values::errOneTimeLayout());
    const auto block = OptBool(req, "block");
    if (!block || name.empty()) return Refuse(i18n::T("바꿀 수 없습니다"));
    p_.actions.SetBlocked(name, *block);
    return Ok();
  }
  if (path == "invite") {
    auto need = p_.pair.InvitePeer(ctx, id, true);
    if (!need) return Refuse(need.error());
    return Json(200, nlohmann::ordered_json{{"needCode", *need}, {"ok", true}});
  }
  if (path == "prompt") {
    return OkOr(p_.pair.SubmitPrompt(ctx, netx::NormalizeCode(Str(req, "code")), Bool(req, "request")));
  }
  if (path == "answer") {
    return p_.pair.AnswerRequest(id, Bool(req, "allow")) ? Ok() : Refuse(i18n::T("이미 끝난 요청입니다"));
  }
  if (path == "cancel") {
    p_.pair.CancelRequest(id);
    return Ok();
  }
  if (path == "newcode") {
    if (OneTime()) return Refuse(i18n::T("설치하지 않고 코드로 접속한 컴퓨터에는 연결 코드가 없습니다"));
    return Json(200, nlohmann::ordered_json{{"code", p_.pair.NewCode()}});
  }
  if (path == "restart") {
    if (!p_.o.Quit || p_.o.SelfPath.empty() || !p_.o.GUI) return Refuse(i18n::T("다시 시작할 수 없습니다"));
    settings::ReportSave(p_.o.Config->Save());
    p_.installer.SetRelaunch(p_.o.SelfPath);
    term::Printf("프로그램을 다시 시작합니다.");
    Reply r = Ok();
    r.after = [quit = p_.o.Quit] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      quit();
    };
    return r;
  }
  if (path == "address") {
    std::string addr = Str(req, "addr");
    const auto first = addr.find_first_not_of(" \t\r\n\v\f");
    addr = first == std::string::npos ? std::string()
                                      : addr.substr(first, addr.find_last_not_of(" \t\r\n\v\f") + 1 - first);
    if (addr.empty() || addr.find_first_of(" \t\r\n\v\f/\\") != std::string::npos) {
      return Refuse(i18n::T("IP 주소를 확인하세요 (예: 192.168.0.10)"));
    }
    p_.pair.ConnectAddr(ctx, addr);
    return Ok();
  }
  if (path == "arrange") {
    if (OneTime()) return Refuse(values::errOneTimeLayout());
    std::vector<geom::MonitorMove> moves;
    if (const auto it = req.find("monitors"); it != req.end() && it->is_array()) {
      for (const auto& m : *it) {
        geom::MonitorMove mv;
        mv.from = geom::Rect{Int32(m, "x"), Int32(m, "y"), Int32(m, "w"), Int32(m, "h")};
        mv.x = Int32(m, "nx");
        mv.y = Int32(m, "ny");
        moves.push_back(mv);
      }
    }
    return OkOr(p_.arrange.ArrangeMonitors(id, moves));
  }
  if (path == "connect") return OkOr(p_.pair.ConnectPeer(ctx, id));
  if (path == "settings") return settingsRoute(req);
  if (path == "disconnect") {
    p_.pair.Disconnect(id);
    return Ok();
  }
  if (path == "sendfiles") return OkOr(sendDropped(id, Str(req, "batch")));
  if (path == "install") {
    auto done = p_.installer.InstallSelf();
    if (!done) return Refuse(done.error());
    // The install stands; what it could not do is said on the page too.
    if (!done->warning) return Ok();
    return Json(200, nlohmann::ordered_json{{"ok", true}, {"warning", done->warning->Text()}});
  }
  // The feedback ends with the request; the run's context stands in for the
  // request's own, which this server does not give.
  if (path == "feedback") return OkOr(SendFeedback(p_.o, ctx, Str(req, "title"), Str(req, "body")));
  if (path == "update") {
    const std::string action = Str(req, "action");
    if (action != "check") return OkOr(p_.updates.Action(action));
    const auto r = p_.updates.CheckNow(ctx);
    if (!r) return Refuse(r.error());
    nlohmann::ordered_json out{{"state", r->state}, {"version", r->version}};
    // Whether the download page opened, and its address for the page to
    // show when it did not.
    if (r->state == "download") {
      out["opened"] = r->opened;
      out["url"] = r->url;
    }
    return Json(200, out);
  }
  return Plain(404, "404 page not found");
}

PageServer::ApiReply PageServer::settingsRoute(const json& req) {
  if (const auto name = OptStr(req, "name")) {
    if (auto r = p_.pair.SetName(*name); !r) return Refuse(r.error());
  }
  if (const auto v = OptBool(req, "clipShare")) p_.actions.SetClipShare(*v);
  const auto mod = OptStr(req, "cursorMod");
  const auto key = OptStr(req, "cursorHotkey");
  if (mod || key) {
    const auto [now_mod, now_key] = p_.hotkey.Names();
    if (auto r = p_.hotkey.Set(mod.value_or(now_mod), key.value_or(now_key)); !r) return Refuse(r.error());
  }
  if (const auto v = OptBool(req, "shutdownPeers")) p_.power.SetShutdownPeers(*v);
  if (const auto v = OptBool(req, "dragFiles")) p_.actions.SetDragFiles(*v);
  if (const auto v = OptBool(req, "keepAwake")) p_.actions.SetKeepAwake(*v);
  if (const auto v = OptBool(req, "autoUpdate")) {
    settings::ReportSave(p_.o.Config->Update([&](config::Config& c) { c.auto_update = *v; }));
    p_.updates.Wake(*v);
  }
  if (const auto v = OptBool(req, "autoConnect")) {
    settings::ReportSave(p_.o.Config->Update([&](config::Config& c) { c.auto_connect = *v; }));
  }
  if (const auto v = OptBool(req, "autoStart")) {
    // Start at login runs the installed copy when there is one, else this
    // copy: never a program file that is not there.
    const std::string installed = install::InstalledProgram();
    std::error_code ec;
    const bool use_installed = !install::Installed(p_.o.SelfPath) && !installed.empty() &&
                               std::filesystem::is_regular_file(base::PathFromUTF8(installed), ec);
    const std::string program = use_installed || p_.o.SelfPath.empty() ? installed : p_.o.SelfPath;
    if (auto r = install::SetAutoStart(*v, program); !r) {
      return Refuse(i18n::Errf("자동 실행을 바꾸지 못했습니다: %v", r.error()));
    }
    // The user has chosen: an install or an update never changes the start
    // at login on its own after this.
    settings::ReportSave(p_.o.Config->Update([](config::Config& c) { c.auto_start_set = true; }));
  }
  return Ok();
}

}  // namespace app::page
