#include "update/http.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/try.h"

namespace update {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxRedirects = 10;

// Ends a client's exchange when the deadline passes or `ctx` fires, by
// shutting its socket down. The client's own stop is not used: on an HTTPS
// connection it can deadlock with the request it stops. The watchdog holds
// a duplicate of each socket the client opens, so a shutdown can never hit
// a descriptor number that was closed and given to another file.
class Watchdog {
 public:
  Watchdog(std::chrono::steady_clock::time_point until, std::stop_token ctx)
      : thread_([this, until, ctx](std::stop_token own) {
          // A callback on a token that has already fired runs at once, so
          // both are made before the lock is taken.
          std::stop_callback on_ctx(ctx, [this] { wake(); });
          std::stop_callback on_own(own, [this] { wake(); });
          std::unique_lock lock(mu_);
          cv_.wait_until(lock, until, [&] { return ctx.stop_requested() || own.stop_requested(); });
          if (own.stop_requested()) return;
          fired_ = true;
          if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        }) {}
  ~Watchdog() {
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // The client made a socket for the exchange.
  void Adopt(int sock) {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (fired_ && fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  bool Fired() {
    std::lock_guard lock(mu_);
    return fired_;
  }

 private:
  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;  // Guarded by mu_.
  int fd_ = -1;         // Guarded by mu_. Our duplicate of the client's socket.
  std::jthread thread_;
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool parsePort(std::string_view text, int* port) {
  if (text.empty() || text.size() > 5) return false;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return false;
  *port = n;
  return true;
}

// The path of `target` without its last segment, query and fragment
// ("/dl/latest.json?x" gives "/dl/").
std::string folderOf(const std::string& target) {
  std::string path = target.substr(0, target.find_first_of("?#"));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

// The path of `target` with its "." and ".." segments worked out; the query
// stays as it is.
std::string withoutDots(const std::string& target) {
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  std::vector<std::string> out;
  size_t start = 1;
  for (;;) {
    const auto slash = path.find('/', start);
    const std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const bool last = slash == std::string::npos;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (seg == ".") {
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string joined;
  for (const auto& seg : out) joined += "/" + seg;
  if (joined.empty()) joined = "/";
  return joined + (q == std::string::npos ? "" : target.substr(q));
}

}  // namespace

std::string Url::Origin() const {
  const bool usual = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  return scheme + "://" + host + (usual ? "" : ":" + std::to_string(port));
}

base::Result<Url> ParseUrl(std::string_view text) {
  const auto bad = [&] { return base::Fail(base::Errorf("parse %q: not an http or https address", text)); };
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return bad();
  for (const char c : text.substr(0, colon)) url.scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (url.scheme != "http" && url.scheme != "https") return bad();
  std::string_view rest = text.substr(colon + 3);
  const auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // User names and passwords have no place in an update address.
  if (authority.find('@') != std::string_view::npos) return bad();
  url.port = url.scheme == "https" ? 443 : 80;
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (!after.starts_with(':') || !parsePort(after.substr(1), &url.port))) return bad();
  } else if (const auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    if (!parsePort(authority.substr(c + 1), &url.port)) return bad();
  }
  if (host.empty()) return bad();
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7f) return bad();
  }
  url.host = std::string(host);
  std::string target(rest.substr(0, rest.find('#')));
  if (target.empty() || target.front() == '?') target.insert(0, "/");
  for (const char c : target) {
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return bad();
  }
  url.target = std::move(target);
  return url;
}

base::Result<Url> Resolve(const Url& base, std::string_view ref) {
  if (ref.find("://") != std::string_view::npos) return ParseUrl(ref);
  if (ref.starts_with("//")) return ParseUrl(base.scheme + ":" + std::string(ref));
  const std::string target = ref.starts_with('/') ? std::string(ref) : folderOf(base.target) + std::string(ref);
  return ParseUrl(base.Origin() + withoutDots(target));
}

std::string EscapeSegment(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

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
    if (!opts.ca_file.empty()) cli.set_ca_cert_path(opts.ca_file);
    cli.set_connection_timeout(std::min<std::chrono::seconds>(opts.io_timeout, 30s));
    cli.set_read_timeout(opts.io_timeout);
    cli.set_write_timeout(opts.io_timeout);
    cli.set_keep_alive(false);
    Watchdog dog(opts.until, ctx);
    cli.set_socket_options([&dog](int sock) { dog.Adopt(sock); });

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
      fired = dog.Fired();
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
