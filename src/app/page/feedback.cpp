// The page's feedback, posted over HTTPS with cpp-httplib.
#include "app/page/feedback.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/values/values.h"
#include "base/watchdog.h"
#include "i18n/i18n.h"
#include "term/term.h"
#include "update/http.h"

namespace app::page {
namespace {

// The reply's body tells nothing we use; this much is read and dropped.
constexpr size_t kReplyReadMax = 4096;

// The code point that starts at `s[i]` and its length; a byte that starts no
// valid sequence counts as one character of its own.
std::pair<char32_t, size_t> DecodeAt(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, n};
}

// White space as Unicode defines it, as far as a title or a body can carry it.
bool IsSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string Trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    const auto [c, n] = DecodeAt(s, begin);
    if (!IsSpace(c)) break;
    begin += n;
  }
  // From the front again for the end: a sequence can only be read forwards.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    const auto [c, n] = DecodeAt(s, i);
    i += n;
    if (!IsSpace(c)) end = i;
  }
  return std::string(s.substr(begin, end - begin));
}

size_t CountChars(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) i += DecodeAt(s, i).second;
  return count;
}

struct Target {
  std::string host;  // without brackets
  int port = 443;
  std::string path;
};

// "https://host[:port]/path" only: the message is never sent in the clear.
std::optional<Target> ParseURL(std::string_view text) {
  auto url = update::ParseUrl(text);
  if (!url || url->scheme != "https") return std::nullopt;
  Target t;
  // The client takes an IPv6 address without its brackets.
  t.host = url->host;
  if (t.host.starts_with('[') && t.host.ends_with(']')) t.host = t.host.substr(1, t.host.size() - 2);
  if (t.host.empty()) return std::nullopt;
  t.port = url->port;
  t.path = url->target;
  return t;
}

base::Error Unreachable() {
  return base::Error(std::string(i18n::T("의견을 보내지 못했습니다. 인터넷 연결을 확인하고 다시 보내 주세요.")));
}

}  // namespace

base::Result<void> CheckFeedback(std::string& title, std::string& body) {
  title = Trim(title);
  body = Trim(body);
  if (title.empty()) return base::Fail(base::Error(std::string(i18n::T("제목을 입력하세요."))));
  if (CountChars(title) > kFeedbackTitleMax) {
    return base::Fail(i18n::Errf("제목은 %d자까지 쓸 수 있습니다.", static_cast<int64_t>(kFeedbackTitleMax)));
  }
  if (body.empty()) return base::Fail(base::Error(std::string(i18n::T("내용을 입력하세요."))));
  if (CountChars(body) > kFeedbackBodyMax) {
    return base::Fail(i18n::Errf("내용은 %d자까지 쓸 수 있습니다.", static_cast<int64_t>(kFeedbackBodyMax)));
  }
  return {};
}

std::string FeedbackJSON(const FeedbackMessage& m) {
  const nlohmann::ordered_json j{{"body", m.body},      {"lang", m.lang},   {"os", m.os},
                                 {"osName", m.os_name}, {"title", m.title}, {"version", m.version}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

base::Result<void> PostFeedback(std::stop_token stop, const FeedbackEndpoint& to, FeedbackMessage m) {
  if (auto ok = CheckFeedback(m.title, m.body); !ok) return base::Fail(ok.error());
  // A build without an endpoint, or a value that is not an HTTPS address,
  // cannot send: the same answer as an endpoint that cannot be reached.
  const auto target = ParseURL(to.url);
  if (!target) return base::Fail(Unreachable());

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
  // This build's HTTP client speaks no TLS, and the message is never sent
  // in the clear.
  static_cast<void>(stop);
  return base::Fail(Unreachable());
#else
  httplib::SSLClient cli(target->host, target->port);
  cli.enable_server_certificate_verification(true);
  const std::string trusted = to.ca_file.empty() ? update::SystemTrustFile() : to.ca_file;
  if (!trusted.empty()) cli.set_ca_cert_path(trusted.c_str());
  const auto limit_s = std::chrono::duration_cast<std::chrono::seconds>(to.limit);
  const auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(to.limit - limit_s);
  cli.set_connection_timeout(limit_s.count(), limit_us.count());
  cli.set_read_timeout(limit_s.count(), limit_us.count());
  cli.set_write_timeout(limit_s.count(), limit_us.count());
  cli.set_keep_alive(false);
  cli.set_follow_location(false);

  httplib::Request req;
  req.method = "POST";
  req.path = target->path;
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", "KestrelPass/" + m.version}};
  req.body = FeedbackJSON(m);
  int status = 0;
  req.response_handler = [&](const httplib::Response& r) {
    status = r.status;
    return true;
  };
  size_t read = 0;
  req.content_receiver = [&](const char*, size_t n, uint64_t, uint64_t) {
    read += n;
    return read < kReplyReadMax;
  };

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool sent = false;
  bool fired = false;
  {
    // The client's own time-outs bound each step, not the whole exchange.
    auto dog = base::Watchdog::Start(std::chrono::steady_clock::now() + to.limit, stop, [&cli] { cli.stop(); });
    if (!dog) {
      term::Debugf("의견 보내기 실패: %v", dog.error());
      return base::Fail(Unreachable());
    }
    try {
      sent = cli.send(req, res, err);
    } catch (const std::exception& e) {
      term::Debugf("의견 보내기 실패: %v", e.what());
      return base::Fail(Unreachable());
    }
    fired = (*dog)->Fired();
  }
  // A reply whose body was left unread past the limit still has its status.
  if (fired || (!sent && status == 0)) {
    term::Debugf("의견 보내기 실패: %v", fired ? std::string("time limit or stop") : httplib::to_string(err));
    return base::Fail(Unreachable());
  }
  switch (status) {
    case 200:
      term::Debugf("의견을 보냈습니다(%d자)", static_cast<int64_t>(CountChars(m.body)));
      return {};
    case 429:
      return base::Fail(base::Error(std::string(i18n::T("의견을 너무 자주 보냈습니다. 잠시 후 다시 보내 주세요."))));
    case 413:
      return base::Fail(base::Error(std::string(i18n::T("내용이 너무 깁니다."))));
    default:
      term::Debugf("의견 보내기 실패: HTTP %d", static_cast<int64_t>(status));
      return base::Fail(base::Error(std::string(i18n::T("의견을 보내지 못했습니다. 잠시 후 다시 보내 주세요."))));
  }
#endif
}

base::Result<void> SendFeedback(const settings::Options& o, std::stop_token stop, std::string_view title,
                                std::string_view body) {
  // A build without an address says so, after the checks a page shows first,
  // rather than blame a connection that was never tried.
  if (values::feedbackURL().empty()) {
    std::string t(title), b(body);
    if (auto ok = CheckFeedback(t, b); !ok) return base::Fail(ok.error());
    return base::Fail(base::Error(std::string(i18n::T("이 빌드에는 의견을 보낼 곳이 설정되어 있지 않습니다"))));
  }
  FeedbackMessage m{std::string(title),
                    std::string(body),
                    std::string(i18n::Current().Code()),
                    o.OS,
                    o.OSName,
                    o.Build.empty() ? o.Version : o.Build};
  return PostFeedback(stop, FeedbackEndpoint{values::feedbackURL(), "", std::chrono::seconds(15)}, std::move(m));
}

}  // namespace app::page
