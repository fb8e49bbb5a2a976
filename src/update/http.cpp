#include "update/http.h"

#include <string>

#include "base/format.h"
#include "base/try.h"

namespace update {
namespace {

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

}  // namespace update
